# The X11 screen source (XRandR monitors, MIT-SHM frames, XFixes pointer,
# DAMAGE for changes, XInput 2 for pointer moves).
find_package(X11 REQUIRED COMPONENTS Xext Xfixes Xrandr Xdamage Xi Xtst)
target_sources(tovc_capture PRIVATE x11_linux.cpp damage_linux.cpp)
target_link_libraries(tovc_capture PUBLIC X11::X11 X11::Xext X11::Xfixes X11::Xrandr X11::Xdamage X11::Xi tovc_png)

tovc_test(capture_x11_test LABELS capture x11 XVFB SOURCES x11_linux_test.cpp DEPS tovc_capture X11::Xtst)
tovc_bench(capture_x11_bench LABELS capture x11 XVFB SOURCES x11_linux_bench.cpp DEPS tovc_capture)
