# WebKitGTK host: built when the development files are installed.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(WEBKITGTK IMPORTED_TARGET webkit2gtk-4.1)
endif()
if(NOT WEBKITGTK_FOUND)
  return()
endif()

# The Windows icon file, embedded as bytes for the window's icon.
file(READ ${TOVC_ROOT}/agent/cmd/tov-connect/tov-connect.ico icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/icon_data.cpp CONTENT [[
#include "frontend/appui/icon.h"
namespace tovc::appui {
namespace {
const unsigned char icon[] = {@icon_bytes@};
}
std::span<const unsigned char> appIcon() { return icon; }
}  // namespace tovc::appui
]] @ONLY)

add_library(tovc_appui_host STATIC host_linux.cpp start.cpp ${CMAKE_CURRENT_BINARY_DIR}/icon_data.cpp)
target_link_libraries(tovc_appui_host PUBLIC tovc_appui PkgConfig::WEBKITGTK)

# The real window on a private X server, and the tool that the whole-session
# tests use to see and close it from outside.
find_package(X11 REQUIRED)
add_library(tovc_appui_xwindow STATIC xwindow_linux.cpp)
target_link_libraries(tovc_appui_xwindow PUBLIC tovc_png X11::X11)
add_executable(appui_xwindow xwindow_tool_linux.cpp)
target_link_libraries(appui_xwindow PRIVATE tovc_appui_xwindow)
tovc_test(appui_host_test LABELS appui x11 XVFB TIMEOUT 300 SOURCES host_linux_test.cpp
  DEPS tovc_appui_host tovc_appui_xwindow
  # Xvfb has no GPU: without compositing the page is drawn into the X window, where the screenshot sees it.
  ENV TOVC_APPUI_SHOTS=${CMAKE_CURRENT_BINARY_DIR} WEBKIT_DISABLE_COMPOSITING_MODE=1
  # A laptop's screen, shorter than the window wants to be.
  TOVC_XVFB_SIZE=1366x768x24
  # Under the address sanitizer the test looks for use after free; GTK, WebKit,
  # fontconfig and the accessibility bus keep allocations until exit, which
  # the leak checker would report.
  ASAN_OPTIONS=detect_leaks=0)
