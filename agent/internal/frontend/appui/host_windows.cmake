# WebView2 host; the runtime itself is found at run time.
add_library(tovc_appui_host STATIC host_windows.cpp runtime_windows.cpp start.cpp)
target_link_libraries(tovc_appui_host PUBLIC tovc_appui tovc_ui advapi32 ole32 shell32 uuid)

# Under Wine there is no WebView2 runtime: the host reports it missing, and
# with a registered but broken runtime the crash guard still cleans up; the
# rules for an elevated agent's runtime and for lost pages are tables.
tovc_test(appui_host_windows_test LABELS appui wine TIMEOUT 120 SOURCES host_windows_test.cpp
  runtime_windows_test.cpp DEPS tovc_appui_host)
