target_sources(tovc_app PRIVATE platform_linux.cpp)
# webrtcbin by default; libdatachannel too when the build has its libraries,
# chosen at start-up with TOVC_TRANSPORT=dc (to measure both stacks with the
# same program).
set(app_transport tovc_rtc)
set(app_transport_defs)
if(TARGET tovc_rtc_dc)
  list(APPEND app_transport tovc_rtc_dc)
  set(app_transport_defs TOVC_HAVE_LIBDATACHANNEL=1)
endif()
target_compile_definitions(tovc_app PRIVATE ${app_transport_defs})
# The test starts each stack (its offer tells which), so it needs loopback and
# the GLib suppressions of the transport's own tests.
set(rtc_dir ${TOVC_ROOT}/agent/internal/rtc)
tovc_test(transport_linux_test LABELS app NETNS SOURCES transport_linux_test.cpp DEPS tovc_app tovc_broker_url
  ENV TSAN_OPTIONS=suppressions=${rtc_dir}/tsan.supp LSAN_OPTIONS=suppressions=${rtc_dir}/lsan.supp
      ASAN_OPTIONS=fast_unwind_on_malloc=0)
if(TARGET transport_linux_test)
  target_compile_definitions(transport_linux_test PRIVATE ${app_transport_defs})
endif()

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

# The bill describes the program as shipped: sanitizer builds link their
# runtimes too, and their test tiers don't build the program.
if(NOT TOVC_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  tovc_sbom_test(tov-connect)
endif()
