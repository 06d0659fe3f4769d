tovc_test(gui_windows_test LABELS app appui wine SOURCES gui_windows_test.cpp DEPS tovc_gui TIMEOUT 180)
