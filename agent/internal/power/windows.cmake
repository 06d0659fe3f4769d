tovc_library(power SOURCES power_windows.cpp DEPS tovc_base tovc_control_windows)
target_link_libraries(tovc_power PRIVATE advapi32 shell32)

tovc_test(power_windows_test LABELS power wine SOURCES power_windows_test.cpp DEPS tovc_power TIMEOUT 120)
