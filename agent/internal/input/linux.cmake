# The X11 injector (XTEST).
find_package(X11 REQUIRED COMPONENTS Xtst)
target_sources(tovc_input PRIVATE xtest_linux.cpp keymap_linux.cpp)
target_link_libraries(tovc_input PUBLIC X11::X11 X11::Xtst)

tovc_test(input_x11_test LABELS input x11 XVFB SOURCES xtest_linux_test.cpp DEPS tovc_input)
