# H.264 through OpenH264 (Debian's libopenh264-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
target_sources(tovc_video PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/h264_linux.cpp)
target_link_libraries(tovc_video PUBLIC PkgConfig::OPENH264)

tovc_test(video_h264_test LABELS video SOURCES h264_linux_test.cpp DEPS tovc_video)

# Our conversions against libyuv's (the reference for speed), the still-frame
# encoder and OpenH264.
find_library(TOVC_LIBYUV yuv)
if(TOVC_LIBYUV AND TARGET tovc_frames)
  tovc_bench(video_bench LABELS video frames SOURCES video_bench.cpp
             DEPS tovc_video tovc_frames tovc_capture ${TOVC_LIBYUV})
endif()
