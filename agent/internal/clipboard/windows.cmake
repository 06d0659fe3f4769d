tovc_library(clipboard SOURCES clipboard_windows.cpp DEPS tovc_base)
target_link_libraries(tovc_clipboard PRIVATE user32 kernel32)

tovc_test(clipboard_windows_test LABELS clipboard wine SOURCES clipboard_windows_test.cpp DEPS tovc_clipboard
  TIMEOUT 120)
