find_package(OpenSSL 3 REQUIRED)
target_sources(tovc_crypto PRIVATE crypto_linux.cpp)
target_link_libraries(tovc_crypto PRIVATE OpenSSL::Crypto)
