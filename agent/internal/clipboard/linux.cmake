# The X11 clipboard (CLIPBOARD selection, XFixes change notices).
find_package(X11 REQUIRED COMPONENTS Xfixes)
tovc_library(clipboard SOURCES x11_linux.cpp DEPS tovc_base)
target_link_libraries(tovc_clipboard PUBLIC X11::X11 X11::Xfixes)

tovc_test(clipboard_x11_test LABELS clipboard x11 XVFB SOURCES x11_linux_test.cpp DEPS tovc_clipboard TIMEOUT 120)
