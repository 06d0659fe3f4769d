# GStreamer's .pc files name libunwind as a private requirement, whose .pc
# file Debian 12 lacks when clang's libunwind is installed; so only GLib goes
# through pkg-config.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOVC_GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)
find_path(TOVC_GST_INCLUDE gst/gst.h PATH_SUFFIXES gstreamer-1.0 REQUIRED)
add_library(tovc_gstreamer INTERFACE)
target_include_directories(tovc_gstreamer SYSTEM INTERFACE ${TOVC_GST_INCLUDE})
foreach(lib gstwebrtc-1.0 gstapp-1.0 gstsdp-1.0 gstbase-1.0 gstreamer-1.0)
  find_library(TOVC_LIB_${lib} ${lib} REQUIRED)
  target_link_libraries(tovc_gstreamer INTERFACE ${TOVC_LIB_${lib}})
endforeach()
target_link_libraries(tovc_gstreamer INTERFACE PkgConfig::TOVC_GOBJECT)

tovc_library(rtc_localaddr SOURCES localaddr_${TOVC_OS}.cpp)
# libnice (under webrtcbin) is linked for the list of a connection's
# sockets; Debian's runtime package has no .so link, so the versioned name.
find_library(TOVC_LIB_nice NAMES nice libnice.so.10 REQUIRED)
pkg_check_modules(TOVC_GIO REQUIRED IMPORTED_TARGET gio-2.0)
tovc_library(rtc SOURCES transport_gst.cpp rxmark_linux.cpp
  DEPS tovc_rtc_core tovc_rtc_localaddr tovc_gstreamer PkgConfig::TOVC_GIO ${TOVC_LIB_nice})

# The second backend, on libdatachannel and Mbed TLS, when the libraries
# built by scripts/build-deps.sh are given (TOVC_DEPS_PREFIX); the Linux
# program keeps webrtcbin, and the tests run against both.
set(rtc_backends tovc_rtc)
if(TARGET tovc_dep_datachannel)
  tovc_library(rtc_dc SOURCES transport_dc.cpp DEPS tovc_rtc_core tovc_rtc_localaddr tovc_dep_datachannel)
  list(APPEND rtc_backends tovc_rtc_dc)
endif()

# GLib's own synchronisation is invisible to ThreadSanitizer, and GLib keeps
# an allocation from load time; see tsan.supp and lsan.supp. GLib has no
# frame pointers, so leak stacks need the slow unwinder to reach _dl_init.
set(rtc_sanitizer_env TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp
                      LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp
                      ASAN_OPTIONS=fast_unwind_on_malloc=0)
tovc_test(rtc_test LABELS rtc NETNS SOURCES transport_test.cpp DEPS ${rtc_backends} ENV ${rtc_sanitizer_env})

pkg_check_modules(TOVC_OPENH264_TEST REQUIRED IMPORTED_TARGET openh264)
tovc_test(rtc_browser_test LABELS rtc browser NETNS TIMEOUT 900
  SOURCES browser_test.cpp console_peer.cpp test_h264.cpp
  DEPS ${rtc_backends} PkgConfig::TOVC_OPENH264_TEST ENV ${rtc_sanitizer_env})
if(TARGET rtc_browser_test)
  target_compile_definitions(rtc_browser_test PRIVATE TOVC_CONSOLE_DIR="${TOVC_ROOT}/tools/console")
endif()

tovc_bench(rtc_browser_bench LABELS rtc NETNS
  SOURCES browser_bench.cpp console_peer.cpp test_h264.cpp
  DEPS ${rtc_backends} PkgConfig::TOVC_OPENH264_TEST)
if(TARGET rtc_browser_bench)
  target_compile_definitions(rtc_browser_bench PRIVATE TOVC_CONSOLE_DIR="${TOVC_ROOT}/tools/console")
endif()

foreach(t rtc_test rtc_browser_test rtc_browser_bench)
  if(TARGET ${t} AND TARGET tovc_rtc_dc)
    target_compile_definitions(${t} PRIVATE TOVC_HAVE_LIBDATACHANNEL=1)
  endif()
endforeach()
