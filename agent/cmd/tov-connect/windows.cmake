# The Windows half of start-up (version, abilities, Safe Mode exit, display
# scaling) and the program's version resource and icon, as a library of its
# own until the program itself builds for Windows.
enable_language(RC)
add_library(tovc_startup_windows STATIC platform_windows.cpp dpi_windows.cpp)
target_include_directories(tovc_startup_windows PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovc_startup_windows PUBLIC tovc_capture tovc_input tovc_clipboard tovc_laser tovc_control
                                                  tovc_power)

tovc_test(startup_windows_test LABELS app wine SOURCES startup_windows_test.cpp tov-connect.rc
  DEPS tovc_startup_windows version TIMEOUT 120)
