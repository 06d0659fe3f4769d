# The DTLS certificate is made with OpenSSL.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(tovc_rtc_cert PRIVATE OpenSSL::Crypto)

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

# The Linux program keeps webrtcbin; the libdatachannel backend, when its
# libraries are given, is tested beside it. libnice (under webrtcbin) is
# linked for the list of a connection's sockets; Debian's runtime package
# has no .so link, so the versioned name.
find_library(TOVC_LIB_nice NAMES nice libnice.so.10 REQUIRED)
pkg_check_modules(TOVC_GIO REQUIRED IMPORTED_TARGET gio-2.0)
tovc_library(rtc SOURCES engine_gst.cpp engine_gst_events.cpp gstloop.cpp gstpromise.cpp gstpeek.cpp
  rxmark_linux.cpp
  DEPS tovc_rtc_core tovc_rtc_cert tovc_rtc_localaddr tovc_gstreamer PkgConfig::TOVC_GIO ${TOVC_LIB_nice})
list(APPEND rtc_backends tovc_rtc)
list(APPEND rtc_backend_defs TOVC_HAVE_WEBRTCBIN=1)

# GLib's own synchronisation is invisible to ThreadSanitizer, and GLib keeps
# an allocation from load time; see tsan.supp and lsan.supp. GLib has no
# frame pointers, so leak stacks need the slow unwinder to reach _dl_init.
set(rtc_test_env TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp
                 LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp
                 ASAN_OPTIONS=fast_unwind_on_malloc=0)

# The browser tests' test frames come from OpenH264.
pkg_check_modules(TOVC_OPENH264_TEST REQUIRED IMPORTED_TARGET openh264)
set(rtc_browser_sources console_peer.cpp console_peer_linux.cpp test_h264_linux.cpp)
set(rtc_browser_deps PkgConfig::TOVC_OPENH264_TEST)
