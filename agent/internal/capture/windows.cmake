target_sources(tovc_capture PRIVATE gdi_windows.cpp pointer_windows.cpp native_windows.cpp dxgi_windows.cpp)
target_link_libraries(tovc_capture PUBLIC tovc_png user32 gdi32)

tovc_test(capture_windows_test LABELS capture wine SOURCES gdi_windows_test.cpp native_windows_test.cpp
  DEPS tovc_capture TIMEOUT 120)
# It moves the pointer, focuses windows or uses the clipboard of the one shared
# desktop: never beside another test.
set_tests_properties(capture_windows_test PROPERTIES RUN_SERIAL TRUE)
