# Third-party libraries that scripts/build-deps.sh builds from the source
# archives into a prefix outside the tree (the Windows build's Mbed TLS,
# libdatachannel, libjpeg-turbo and libsodium; natively, the libdatachannel
# backend's).
# scripts/build.sh passes the prefix; each library becomes one imported
# target with its link order and system libraries.
set(TOVC_DEPS_PREFIX "" CACHE PATH "prefix of the libraries built by scripts/build-deps.sh")

if(CMAKE_CROSSCOMPILING AND NOT TOVC_DEPS_PREFIX)
  message(FATAL_ERROR "The Windows build needs the libraries built from ../shared/deps: "
                      "configure through scripts/build.sh windows, or pass -DTOVC_DEPS_PREFIX=<prefix> "
                      "printed by scripts/build-deps.sh windows.")
endif()

# Each library becomes an imported static library that links the next one
# (the last links SYSTEM), so that CMake keeps their order and puts whatever
# they need after them.
function(tovc_dep_static target)
  cmake_parse_arguments(A "" "" "LIBS;SYSTEM" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${TOVC_DEPS_PREFIX}/include)
  set(next ${A_SYSTEM})
  list(REVERSE A_LIBS)
  foreach(lib ${A_LIBS})
    # Not cached: a new prefix (new archives, compiler or build script) must
    # never link the libraries of the old one.
    unset(found)
    find_library(found NAMES lib${lib}.a PATHS ${TOVC_DEPS_PREFIX}/lib ${TOVC_DEPS_PREFIX}/lib64 NO_CACHE
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    add_library(${target}_${lib} STATIC IMPORTED GLOBAL)
    set_target_properties(${target}_${lib} PROPERTIES IMPORTED_LOCATION ${found}
                                                      INTERFACE_LINK_LIBRARIES "${next}")
    set(next ${target}_${lib})
  endforeach()
  target_link_libraries(${target} INTERFACE ${next})
endfunction()

# tovc_delay_import(<target> <dll> <function> …): an import library for
# <dll> that loads it at the first call of one of the functions rather than
# at start-up. A DLL that is not one of the system's known DLLs, imported
# the ordinary way, would be loaded before the program restricts DLLs to
# System32, and a copy beside the program would win. Only the functions
# named are there, so a new use of the DLL fails to link until it is added.
function(tovc_delay_import target dll)
  find_program(TOVC_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  list(JOIN ARGN "\n" exports)
  file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  execute_process(COMMAND ${TOVC_DLLTOOL} --input-def ${dll}.def --output-delaylib lib${dll}_delay.a
                  WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${dir}/lib${dll}_delay.a)
endfunction()

if(WIN32)
  # The system DLLs the program needs that are not among Windows' known DLLs:
  # usrsctp and the transport's address listing (iphlpapi), random numbers
  # and hashes (bcrypt), TLS through Schannel and its certificate checks
  # (secur32, crypt32).
  tovc_delay_import(tovc_delay_iphlpapi iphlpapi GetAdaptersAddresses)
  tovc_delay_import(tovc_delay_bcrypt bcrypt BCryptCloseAlgorithmProvider BCryptCreateHash BCryptDestroyHash
                    BCryptFinishHash BCryptGenRandom BCryptHashData BCryptOpenAlgorithmProvider)
  tovc_delay_import(tovc_delay_secur32 secur32 AcquireCredentialsHandleW ApplyControlToken DecryptMessage
                    DeleteSecurityContext EncryptMessage FreeContextBuffer FreeCredentialsHandle
                    InitializeSecurityContextW QueryContextAttributesW)
  tovc_delay_import(tovc_delay_crypt32 crypt32 CertAddEncodedCertificateToStore CertAddStoreToCollection
                    CertCloseStore CertCreateCertificateChainEngine CertFindExtension CertFreeCertificateChain
                    CertFreeCertificateChainEngine CertFreeCertificateContext CertGetCertificateChain CertOpenStore
                    CertVerifyCertificateChainPolicy CryptDecodeObjectEx CryptStringToBinaryA)
endif()

if(TOVC_DEPS_PREFIX)
  if(WIN32)
    set(tovc_net_libs ws2_32 tovc_delay_iphlpapi tovc_delay_bcrypt)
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
    # RtlGenRandom, its random source, is in advapi32.
    tovc_dep_static(tovc_dep_sodium LIBS sodium SYSTEM advapi32)
    target_compile_definitions(tovc_dep_sodium INTERFACE SODIUM_STATIC)
  endif()
endif()
