# The program joining the dev broker over TLS under Wine. The test build of
# the program differs from tov-connect only in its broker (the dev broker
# over TLS on loopback) and is never shipped; the broker's certificate comes
# from a test authority made in the build folder.
set(tls_dir ${CMAKE_BINARY_DIR}/devbroker/tls)
add_custom_target(devbroker_tls ALL COMMAND ${TOVC_SCRIPTS}/dev-broker-tls.sh ${tls_dir}
  COMMENT "The dev broker's test authority and TLS certificate" VERBATIM)

tovc_broker_url(tovc_broker_url_tls_test "wss://localhost:8791/v1/agent")
get_target_property(sources tov-connect SOURCES)
get_target_property(libs tov-connect LINK_LIBRARIES)
get_target_property(link_options tov-connect LINK_OPTIONS)
list(REMOVE_ITEM libs tovc_broker_url)
add_executable(tov-connect-tls-test ${sources})
target_link_libraries(tov-connect-tls-test PRIVATE ${libs} tovc_broker_url_tls_test)
if(link_options)
  target_link_options(tov-connect-tls-test PRIVATE ${link_options})
endif()

add_executable(trust-root testdata/trust_root.cpp)
target_link_libraries(trust-root PRIVATE crypt32)

# One prefix trusts the test authority: a whole session over TLS. Another
# never did: the program refuses the broker's certificate.
find_program(TOVC_NODE node REQUIRED)
add_test(NAME tov_connect_tls_windows_test
  COMMAND ${TOVC_SCRIPTS}/in-netns.sh ${TOVC_NODE} ${TOVC_ROOT}/tools/devbroker/wintls.js
          --agent $<TARGET_FILE:tov-connect-tls-test> --trust-root $<TARGET_FILE:trust-root>
          --key ${CMAKE_BINARY_DIR}/devbroker/broker-key.pem --tls ${tls_dir} --port 8791
          --wine ${TOVC_SCRIPTS}/wine-run.sh --prefixes ${CMAKE_BINARY_DIR})
set_tests_properties(tov_connect_tls_windows_test PROPERTIES LABELS "app;wine;browser;tls" TIMEOUT 300)
