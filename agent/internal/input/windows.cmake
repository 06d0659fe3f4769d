target_sources(tovc_input PRIVATE sendinput_windows.cpp)
target_link_libraries(tovc_input PUBLIC user32)

tovc_test(input_windows_test LABELS input wine SOURCES sendinput_windows_test.cpp DEPS tovc_input TIMEOUT 120)
# It moves the pointer, focuses windows or uses the clipboard of the one shared
# desktop: never beside another test.
set_tests_properties(input_windows_test PROPERTIES RUN_SERIAL TRUE)
