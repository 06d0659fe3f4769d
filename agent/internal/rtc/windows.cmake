# The DTLS certificate is made with Mbed TLS, which libdatachannel links too.
target_link_libraries(tovc_rtc_cert PRIVATE tovc_dep_mbedtls)

# libdatachannel is the WebRTC stack here (CMakeLists.txt).
target_link_libraries(tovc_rtc_localaddr PRIVATE ws2_32 tovc_delay_iphlpapi)

# The browser tests drive Chromium on the Linux side of Wine.
set(rtc_browser_sources console_peer.cpp console_peer_windows.cpp linux_program_windows.cpp test_h264_windows.cpp)
set(rtc_browser_deps ws2_32)
