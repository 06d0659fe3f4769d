target_sources(tovc_laser PRIVATE overlay_windows.cpp)
target_link_libraries(tovc_laser PUBLIC user32 gdi32)

tovc_test(laser_windows_test LABELS laser wine SOURCES overlay_windows_test.cpp DEPS tovc_laser TIMEOUT 120)
