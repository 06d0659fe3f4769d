tovc_library(clipboard SOURCES clipboard_windows.cpp DEPS tovc_base)
target_link_libraries(tovc_clipboard PRIVATE user32 kernel32)

tovc_test(clipboard_windows_test LABELS clipboard wine SOURCES clipboard_windows_test.cpp DEPS tovc_clipboard
  TIMEOUT 120)
# It moves the pointer, focuses windows or uses the clipboard of the one shared
# desktop: never beside another test.
set_tests_properties(clipboard_windows_test PROPERTIES RUN_SERIAL TRUE)
