# Debian's static libgcrypt for mingw (libgcrypt-mingw-w64-dev).
find_library(TOVC_LIB_GCRYPT libgcrypt.a REQUIRED)
find_library(TOVC_LIB_GPG_ERROR libgpg-error.a REQUIRED)
target_sources(tovc_crypto PRIVATE crypto_windows.cpp)
target_link_libraries(tovc_crypto PRIVATE ${TOVC_LIB_GCRYPT} ${TOVC_LIB_GPG_ERROR} ws2_32)
