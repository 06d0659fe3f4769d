target_sources(tovc_input PRIVATE sendinput_windows.cpp)
target_link_libraries(tovc_input PUBLIC user32)

tovc_test(input_windows_test LABELS input wine SOURCES sendinput_windows_test.cpp DEPS tovc_input TIMEOUT 120)
