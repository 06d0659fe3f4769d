# The sender with OpenH264 itself.
tovc_test(session_video_h264_test LABELS session video SOURCES stream_video_h264_test.cpp DEPS tovc_session_core)
tovc_test(session_video_x11_test LABELS session x11 XVFB TIMEOUT 120
  SOURCES stream_video_x11_test.cpp pipeline_x11_draw_test.cpp DEPS tovc_session
  ENV TSAN_OPTIONS=suppressions=${TOVC_ROOT}/agent/internal/rtc/tsan.supp)
tovc_test(session_video_browser_test LABELS session browser NETNS XVFB TIMEOUT 300
  SOURCES stream_video_browser_test.cpp stream_video_browser_still_test.cpp stream_video_browser_fixture_test.cpp
          pipeline_x11_draw_test.cpp ${TOVC_ROOT}/agent/internal/rtc/console_peer.cpp
          ${TOVC_ROOT}/agent/internal/rtc/console_peer_linux.cpp
  DEPS tovc_session tovc_rtc
  ENV TSAN_OPTIONS=suppressions=${TOVC_ROOT}/agent/internal/rtc/tsan.supp
      LSAN_OPTIONS=suppressions=${TOVC_ROOT}/agent/internal/rtc/lsan.supp
      ASAN_OPTIONS=fast_unwind_on_malloc=0)
if(TARGET session_video_browser_test)
  target_compile_definitions(session_video_browser_test PRIVATE TOVC_CONSOLE_DIR="${TOVC_ROOT}/tools/console")
endif()
tovc_bench(session_pipeline_bench LABELS session x11 XVFB
  SOURCES pipeline_bench.cpp pipeline_x11_draw_test.cpp DEPS tovc_session)
# The browser end-to-end run: the real agent, the dev broker and Chromium.
tovc_test(session_e2e_test LABELS session browser NETNS TIMEOUT 300
  SOURCES e2e_test.cpp
  ENV TOVC_AGENT=$<TARGET_FILE:tov-connect>
      TOVC_BROKER_KEY=${CMAKE_BINARY_DIR}/devbroker/broker-key.pem
      TOVC_E2E_SCRIPT=${TOVC_ROOT}/tools/devbroker/e2e.js)
add_dependencies(session_e2e_test tov-connect)

# The same run on a private X display: the technician's mouse and keyboard
# reach windows there, and the desktop's pointer shows in the console.
tovc_test(session_e2e_x11_test LABELS session browser x11 NETNS XVFB TIMEOUT 300
  SOURCES e2e_test.cpp
  ENV TOVC_AGENT=$<TARGET_FILE:tov-connect>
      TOVC_BROKER_KEY=${CMAKE_BINARY_DIR}/devbroker/broker-key.pem
      TOVC_E2E_SCRIPT=${TOVC_ROOT}/tools/devbroker/e2e.js
      TOVC_E2E_ARGS=--desktop)
add_dependencies(session_e2e_x11_test tov-connect)
