target_sources(tovc_laser PRIVATE overlay_windows.cpp)
target_link_libraries(tovc_laser PUBLIC user32 gdi32)

tovc_test(laser_windows_test LABELS laser wine SOURCES overlay_windows_test.cpp DEPS tovc_laser TIMEOUT 120)
# It moves the pointer, focuses windows or uses the clipboard of the one shared
# desktop: never beside another test.
set_tests_properties(laser_windows_test PROPERTIES RUN_SERIAL TRUE)
