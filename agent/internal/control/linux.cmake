target_sources(tovc_control PRIVATE process_linux.cpp tools_linux.cpp fsutil_linux.cpp paths_linux.cpp)
# The Windows tools' output decoding is portable: its tests run here too.
target_sources(control_test PRIVATE tools_output.cpp)

tovc_test(control_term_test LABELS control SOURCES term_test.cpp DEPS tovc_control)

# Only the thread-free parts: the fuzz build's libc++ has no std::jthread.
tovc_fuzz(control_msg_fuzz LABELS control SOURCES msg_fuzz.cpp msg.cpp DEPS tovc_base
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/msg_corpus)
tovc_fuzz(control_names_fuzz LABELS control
  SOURCES names_fuzz.cpp names.cpp paths_linux.cpp fsutil_linux.cpp DEPS tovc_base
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/names_corpus)
tovc_bench(control_files_bench LABELS control SOURCES files_bench.cpp DEPS tovc_control)
