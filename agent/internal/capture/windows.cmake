target_sources(tovc_capture PRIVATE gdi_windows.cpp pointer_windows.cpp native_windows.cpp dxgi_windows.cpp)
target_link_libraries(tovc_capture PUBLIC tovc_png user32 gdi32)

tovc_test(capture_windows_test LABELS capture wine SOURCES gdi_windows_test.cpp native_windows_test.cpp
  DEPS tovc_capture TIMEOUT 120)
