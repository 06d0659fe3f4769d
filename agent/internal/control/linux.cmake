target_sources(tovc_control PRIVATE process_linux.cpp tools_linux.cpp fsutil_linux.cpp paths_linux.cpp)

tovc_test(control_test LABELS control SOURCES control_test.cpp DEPS tovc_control)
tovc_test(control_files_test LABELS control SOURCES files_test.cpp DEPS tovc_control)
