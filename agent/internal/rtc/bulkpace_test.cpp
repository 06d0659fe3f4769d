#include "rtc/bulkpace.h"

#include <gtest/gtest.h>

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;

// Video at 30 frames a second of `bytes` each, from `from` to `to`.
void sendVideo(BulkPace& p, Nanos from, Nanos to, std::size_t bytes) {
  for (Nanos t = from; t < to; t += 33'333'333ns) p.OnVideoSent(t, bytes);
}

TEST(BulkPace, UnheldUntilTheEstimateFalls) {
  BulkPace p;
  EXPECT_EQ(p.Rate(0s), 0);
  p.OnEstimate(0s, 2'500'000);
  p.OnEstimate(1s, 2'700'000);  // growing: the line has room
  p.OnEstimate(2s, 2'700'000);
  EXPECT_EQ(p.Rate(2s), 0);
}

TEST(BulkPace, HeldToTheEstimateLessTheVideoForAWhileAfterAFall) {
  BulkPace p;
  p.OnEstimate(0s, 1'200'000);
  sendVideo(p, 0s, 5s, 2500);  // 600 kbit/s
  p.OnEstimate(5s, 1'000'000);
  EXPECT_NEAR(p.Rate(5s), 400'000, 25'000);
  // Held for the hold time after the fall, then left to the channel again.
  sendVideo(p, 5s, 5s + bulkHoldTime, 2500);
  EXPECT_NEAR(p.Rate(5s + bulkHoldTime), 400'000, 25'000);
  EXPECT_EQ(p.Rate(5s + bulkHoldTime + 1ms), 0);
  // A new fall holds files again, from the lower estimate.
  p.OnEstimate(20s, 900'000);
  sendVideo(p, 20s, 21s, 2500);
  EXPECT_NEAR(p.Rate(21s), 300'000, 25'000);
}

TEST(BulkPace, HeldFilesKeepMovingWhenTheVideoTakesItAll) {
  BulkPace p;
  p.OnEstimate(0s, 1'000'000);
  p.OnEstimate(1s, 800'000);
  sendVideo(p, 0s, 2s, 5000);  // 1.2 Mbit/s, more than the estimate
  EXPECT_EQ(p.Rate(2s), bulkFloor);
}

// Only the last second of video counts: a busy screen that went still
// leaves its share to the files.
TEST(BulkPace, OnlyTheLastSecondOfVideoCounts) {
  BulkPace p;
  p.OnEstimate(0s, 2'000'000);
  sendVideo(p, 0s, 3s, 6000);
  p.OnEstimate(3s, 1'800'000);
  EXPECT_LT(p.Rate(3s), 500'000);
  EXPECT_EQ(p.Rate(4s + 1ms), 1'800'000);
}

}  // namespace
}  // namespace tovc::rtc
