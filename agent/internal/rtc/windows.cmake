# libdatachannel is the WebRTC stack here (CMakeLists.txt).
target_link_libraries(tovc_rtc_localaddr PRIVATE ws2_32 tovc_delay_iphlpapi)
