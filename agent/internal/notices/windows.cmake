# The Windows program: the lock file's archives for Windows, the mingw-w64
# runtime (C runtime, winpthreads and the system's import libraries), GCC's
# libgcc and libstdc++ (under the GCC Runtime Library Exception) and the
# JSON library compiled in from its headers. mbedtls-framework only serves
# Mbed TLS's build; plog is compiled into libdatachannel.
set(notices_lock ON)
set(runtime_exception "GPL-3.0-or-later WITH GCC-exception-3.1")
list(APPEND notices_args
  --build-only mbedtls-framework=mbedtls --compiled-in plog
  --static-deb mingw-w64-x86-64-dev
  --static-deb gcc-mingw-w64-x86-64-posix "--conclude=gcc-mingw-w64-x86-64-posix=${runtime_exception}"
  --static-deb g++-mingw-w64-x86-64-posix "--conclude=g++-mingw-w64-x86-64-posix=${runtime_exception}"
  --header-deb nlohmann-json3-dev --conclude=nlohmann-json3-dev=MIT)
foreach(pkg mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix nlohmann-json3-dev)
  list(APPEND notices_inputs /usr/share/doc/${pkg}/copyright)
endforeach()
list(APPEND notices_sources notices_windows.cpp)

# The notices as the resource TOVC_NOTICES of <target>, a program that shows
# them (notices::Text() finds nothing in a program without it).
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/notices.rc
     CONTENT "// Made at configure time; do not edit.\nTOVC_NOTICES RCDATA \"${notices_txt}\"\n")
function(tovc_with_notices target)
  set(rc ${CMAKE_BINARY_DIR}/agent/internal/notices/notices.rc)
  set(txt ${CMAKE_BINARY_DIR}/agent/cmd/tov-connect/THIRD-PARTY-NOTICES.txt)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${txt})
  add_dependencies(${target} tovc_notices_files)
endfunction()
