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
