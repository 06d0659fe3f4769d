# The sender with OpenH264 itself.
tovc_test(screen_h264_test LABELS screen video SOURCES sender_h264_test.cpp DEPS tovc_screen)
tovc_test(screen_x11_test LABELS screen x11 XVFB TIMEOUT 120
  SOURCES x11_test.cpp x11_draw_test.cpp DEPS tovc_screen
  ENV TSAN_OPTIONS=suppressions=${TOVC_ROOT}/agent/internal/rtc/tsan.supp)
tovc_test(screen_browser_test LABELS screen browser NETNS XVFB TIMEOUT 300
  SOURCES browser_test.cpp browser_still_test.cpp browser_fixture_test.cpp
          x11_draw_test.cpp ${TOVC_ROOT}/agent/internal/rtc/console_peer.cpp
          ${TOVC_ROOT}/agent/internal/rtc/console_peer_linux.cpp
  DEPS tovc_screen tovc_rtc
  ENV TSAN_OPTIONS=suppressions=${TOVC_ROOT}/agent/internal/rtc/tsan.supp
      LSAN_OPTIONS=suppressions=${TOVC_ROOT}/agent/internal/rtc/lsan.supp
      ASAN_OPTIONS=fast_unwind_on_malloc=0)
if(TARGET screen_browser_test)
  target_compile_definitions(screen_browser_test PRIVATE TOVC_CONSOLE_DIR="${TOVC_ROOT}/tools/console")
endif()
tovc_bench(screen_pipeline_bench LABELS screen x11 XVFB
  SOURCES pipeline_bench.cpp x11_draw_test.cpp DEPS tovc_screen)
