# The Windows child processes, shell and diagnostic tools: a library of their
# own, which the power package also uses for its hidden-program runner.
tovc_library(control_windows SOURCES process_windows.cpp tools_windows.cpp tools_output.cpp DEPS tovc_base)
target_link_libraries(tovc_control PUBLIC tovc_control_windows)

tovc_test(control_windows_test LABELS control wine
  SOURCES process_windows_test.cpp tools_windows_test.cpp terminal_windows_test.cpp
  DEPS tovc_control TIMEOUT 180)

# File transfer's paths and files on Windows.
target_sources(tovc_control PRIVATE fsutil_windows.cpp paths_windows.cpp)
target_link_libraries(tovc_control PRIVATE shell32 ole32 uuid)
tovc_test(control_files_windows_test LABELS control wine SOURCES files_windows_test.cpp DEPS tovc_control
  TIMEOUT 120)
