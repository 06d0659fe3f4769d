# Third-party libraries that scripts/build-deps.sh builds from the source
# archives into a prefix outside the tree (the Windows build's Mbed TLS,
# libdatachannel and libjpeg-turbo; natively, the libdatachannel backend's).
# scripts/build.sh passes the prefix; each library becomes one imported
# target with its link order and system libraries.
set(TOVC_DEPS_PREFIX "" CACHE PATH "prefix of the libraries built by scripts/build-deps.sh")

if(CMAKE_CROSSCOMPILING AND NOT TOVC_DEPS_PREFIX)
  message(FATAL_ERROR "The Windows build needs the libraries built from ../shared/deps: "
                      "configure through scripts/build.sh windows, or pass -DTOVC_DEPS_PREFIX=<prefix> "
                      "printed by scripts/build-deps.sh windows.")
endif()

function(tovc_dep_static target)
  cmake_parse_arguments(A "" "" "LIBS;SYSTEM" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(files)
  foreach(lib ${A_LIBS})
    find_library(TOVC_DEP_${lib} NAMES lib${lib}.a PATHS ${TOVC_DEPS_PREFIX}/lib
                 ${TOVC_DEPS_PREFIX}/lib64 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    list(APPEND files ${TOVC_DEP_${lib}})
  endforeach()
  target_include_directories(${target} SYSTEM INTERFACE ${TOVC_DEPS_PREFIX}/include)
  target_link_libraries(${target} INTERFACE ${files} ${A_SYSTEM})
endfunction()

if(TOVC_DEPS_PREFIX)
  if(WIN32)
    set(tovc_net_libs ws2_32 iphlpapi bcrypt)
  else()
    set(tovc_net_libs Threads::Threads)
    find_package(Threads REQUIRED)
  endif()
  tovc_dep_static(tovc_dep_mbedtls LIBS mbedtls mbedx509 mbedcrypto SYSTEM ${tovc_net_libs})
  tovc_dep_static(tovc_dep_datachannel LIBS datachannel juice srtp2 usrsctp
                  SYSTEM tovc_dep_mbedtls ${tovc_net_libs})
  target_compile_definitions(tovc_dep_datachannel INTERFACE RTC_STATIC)
  if(WIN32)
    tovc_dep_static(tovc_dep_turbojpeg LIBS turbojpeg)
  endif()
endif()
