# H.264 through OpenH264 (Debian's libopenh264-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
target_sources(tovc_video PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/h264_linux.cpp)
target_link_libraries(tovc_video PUBLIC PkgConfig::OPENH264)

tovc_test(video_h264_test LABELS video SOURCES h264_linux_test.cpp DEPS tovc_video)
