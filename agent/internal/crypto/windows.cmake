# libsodium (ISC licence), built from its source archive by
# scripts/build-deps.sh.
target_sources(tovc_crypto PRIVATE crypto_windows.cpp)
target_link_libraries(tovc_crypto PRIVATE tovc_dep_sodium)
