target_sources(tovc_video PRIVATE mf_windows.cpp mf_hw_windows.cpp fallback_windows.cpp)
target_link_libraries(tovc_video PUBLIC ole32 oleaut32 uuid)

tovc_test(video_windows_test LABELS video wine SOURCES mf_windows_test.cpp DEPS tovc_video TIMEOUT 120)
