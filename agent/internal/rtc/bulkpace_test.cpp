#include "rtc/bulkpace.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;

// Video at 30 frames a second of `bytes` each, from `from` to `to`.
void sendVideo(BulkPace& p, Nanos from, Nanos to, std::size_t bytes) {
  for (Nanos t = from; t < to; t += 33'333'333ns) p.OnVideoSent(t, bytes);
}

// A still screen: a frame a second.
void stillScreen(BulkPace& p, Nanos from, Nanos to) {
  for (Nanos t = from; t < to; t += 1s) p.OnVideoSent(t, 300);
}

// The estimate at `before`, video of `frameBytes` a frame until `fall`, then
// the estimate at `after`.
void videoThenFall(BulkPace& p, int before, std::size_t frameBytes, Nanos fall, int after) {
  p.OnEstimate(0s, before);
  sendVideo(p, 0s, fall, frameBytes);
  p.OnEstimate(fall, after);
}

// Busy video (600 kbit/s) for five seconds, then the estimate's fall from 2
// to 1.8 Mbit/s.
void busyThenFall(BulkPace& p) { videoThenFall(p, 2'000'000, 2500, 5s, 1'800'000); }

struct Case {
  const char* name;
  std::function<void(BulkPace&)> events;
  Nanos at;
  int want;  // bits per second; 0: not limited
  int slack = 0;
};

// 2500 bytes at 30 frames a second is 600 kbit/s of video.
TEST(BulkPace, WhatFilesMayTake) {
  const Case cases[] = {
      {"nothing sent yet", [](BulkPace&) {}, 0s, 0},
      {"still screen, estimate growing",
       [](BulkPace& p) {
         p.OnEstimate(0s, 2'500'000);
         stillScreen(p, 0s, 5s);
       },
       5s, 0},
      // The estimate says nothing about a line the video hardly uses.
      {"still screen after a fall",
       [](BulkPace& p) {
         p.OnEstimate(0s, 2'500'000);
         p.OnEstimate(1s, 1'000'000);
         stillScreen(p, 0s, 3s);
       },
       3s, 0},
      {"busy video, estimate growing: under the ceiling",
       [](BulkPace& p) {
         p.OnEstimate(0s, 2'500'000);
         p.OnEstimate(1s, 2'700'000);
         sendVideo(p, 0s, 2s, 2500);
       },
       2s, bulkLiveCeiling},
      {"busy video after a fall: the estimate less the video", busyThenFall, 5s, 1'200'000, 25'000},
      // No cliff at the hold time while the screen keeps changing.
      {"busy video long after the fall",
       [](BulkPace& p) {
         busyThenFall(p);
         sendVideo(p, 5s, 60s, 2500);
       },
       60s, 1'200'000, 25'000},
      {"video paused within the hold time: still held",
       [](BulkPace& p) {
         busyThenFall(p);
         sendVideo(p, 8s, 10s, 2500);
       },
       10s, 1'200'000, 25'000},
      {"video paused after the fall, busy again past the hold time",
       [](BulkPace& p) {
         busyThenFall(p);
         stillScreen(p, 6s, 12s);
         sendVideo(p, 20s, 22s, 2500);
       },
       22s, bulkLiveCeiling},
      // 3125 bytes a frame is 750 kbit/s.
      {"video taking the whole estimate: files keep a share of it",
       [](BulkPace& p) { videoThenFall(p, 1'000'000, 3125, 2s, 800'000); }, 2s, 200'000, 1},
      // The line carries the video (1.2 Mbit/s), whatever the estimate says.
      {"video outrunning the estimate: files keep a share of the video",
       [](BulkPace& p) { videoThenFall(p, 1'000'000, 5000, 2s, 300'000); }, 2s, 300'000, 1},
      // 625 bytes a frame is 150 kbit/s.
      {"at the estimator's least: the floor",
       [](BulkPace& p) { videoThenFall(p, 300'000, 625, 2s, 200'000); }, 2s, bulkFloor},
      // Only the last second of video counts.
      {"a burst of video a second ago",
       [](BulkPace& p) {
         videoThenFall(p, 2'000'000, 500, 3s, 1'800'000);
         sendVideo(p, 2s, 3s, 6000);
         sendVideo(p, 3s, 5s, 500);
       },
       5s, 1'680'000, 25'000},
  };
  for (const Case& c : cases) {
    BulkPace p;
    c.events(p);
    EXPECT_NEAR(p.Rate(c.at), c.want, c.slack) << c.name;
  }
}

// The video stopping altogether leaves the line to the files at once, not
// when the next frame comes.
TEST(BulkPace, VideoThatStopsLeavesTheLineToFiles) {
  BulkPace p;
  busyThenFall(p);
  EXPECT_GT(p.Rate(5s), 0);
  EXPECT_EQ(p.Rate(7s), 0);
}

}  // namespace
}  // namespace tovc::rtc
