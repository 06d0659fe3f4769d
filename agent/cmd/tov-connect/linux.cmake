target_sources(tovc_app PRIVATE platform_linux.cpp)
set(app_transport tovc_rtc)

# Whole sessions through the customer's real window (WebKitGTK) on a private
# X display: typed codes, consent, chat, pause, ending, a second session and
# closing the window; the screenshots of every screen land in window-shots.
if(TARGET appui_xwindow)
  tovc_test(gui_window_e2e_test LABELS app appui browser x11 NETNS XVFB TIMEOUT 300
    SOURCES ${TOVC_ROOT}/agent/internal/session/e2e_test.cpp
    ENV TOVC_AGENT=$<TARGET_FILE:tov-connect>
        TOVC_BROKER_KEY=${CMAKE_BINARY_DIR}/devbroker/broker-key.pem
        TOVC_E2E_SCRIPT=${TOVC_ROOT}/tools/devbroker/window.js
        "TOVC_E2E_ARGS=--shots ${CMAKE_CURRENT_BINARY_DIR}/window-shots --page-print $<TARGET_FILE:appui_page_print> --xwindow $<TARGET_FILE:appui_xwindow>"
        "TOVC_DEV_WARNING=${TOVC_DEV_WARNING}")
  add_dependencies(gui_window_e2e_test tov-connect appui_page_print appui_xwindow)
endif()
