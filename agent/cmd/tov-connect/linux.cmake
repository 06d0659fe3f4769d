target_sources(tovc_app PRIVATE platform_linux.cpp)
set(app_transport tovc_rtc)

# The window front end: the page in a web view, or the console.
add_library(tovc_gui STATIC ${exclude} gui.cpp gui_linux.cpp)
target_link_libraries(tovc_gui PUBLIC tovc_app tovc_appui_host)
target_compile_definitions(tovc_gui PRIVATE TOVC_DEV_WARNING="${TOVC_DEV_WARNING}")

add_executable(tov-connect ${exclude} main.cpp)
target_link_libraries(tov-connect PRIVATE tovc_gui)

tovc_test(gui_test LABELS app appui SOURCES gui_test.cpp DEPS tovc_gui)
