// Still frames against real Chromium: when the console refuses video or the
// encoder fails, the page reassembles the JPEG chunks from "screen" and
// shows what is on the Xvfb screen.
#include <gtest/gtest.h>

#include <algorithm>

#include "screen/browser_fixture_test.h"

namespace tovc::screen::testing {
namespace {

constexpr const char* sharing =
    "Your screen is being shared with Sam Taylor from Tovrin. Close this window to end the session.";

TEST_F(PipelineBrowser, StillFramesWhenTheConsoleRefusesVideo) {
  scr_.fill(red.rgb(), 0, 0, 4000, 4000);
  Connect("inactive");
  ASSERT_FALSE(tr_->HasVideo());
  Start();
  EXPECT_TRUE(stillShows(red)) << "no still frame";
  scr_.fill(blue.rgb(), 0, 0, 4000, 4000);
  EXPECT_TRUE(stillShows(blue)) << "the change never came";
  auto still = stillStats();
  EXPECT_EQ(still.value("width", 0), 1920);
  EXPECT_EQ(still.value("height", 0), 1080);
  EXPECT_EQ(still.value("bad", -1), 0);

  // A screen that never rests gets at most ten pictures a second.
  auto r = rateWhileAnimating("stillStats", "received", "now");
  ASSERT_GT(r.secs, 1.0);
  EXPECT_TRUE(withinRate(r, 10)) << r.pictures << " pictures in " << r.secs << " s";
  EXPECT_GE(r.pictures, 2 * r.secs) << "the changing screen did not come through";
  ASSERT_FALSE(r.stats.empty());
  for (const auto& s : r.stats) {
    EXPECT_EQ(s["encoder"], "JPEG (basic mode)");
    EXPECT_EQ(s["maxFps"], 10);
    EXPECT_EQ(s["w"], 1920);
    EXPECT_LE(s["fps"].get<double>(), 11.0) << s.dump();
  }
  // Refused video is the console's choice, not a failure to tell the customer of.
  EXPECT_EQ(statuses_.all(), std::vector<std::string>{sharing});
}

// Encodes `frames` frames, then fails every one.
class failingEncoder : public forwardingEncoder {
 public:
  failingEncoder(std::unique_ptr<video::Encoder> inner, int frames)
      : forwardingEncoder(std::move(inner)), left_(frames) {}
  base::Result<std::vector<video::Unit>> Encode(const image::RGBA& img,
                                                std::chrono::nanoseconds ts) override {
    if (left_ <= 0) return base::Fail("encoder broke");
    --left_;
    return inner_->Encode(img, ts);
  }

 private:
  int left_;
};

struct encoderFault {
  std::string name;
  NewVideoFunc newVideo;
  std::string status;  // what the customer is told
  bool videoFirst;     // whether video was decoded before the fault
};

class EncoderFault : public PipelineBrowser, public ::testing::WithParamInterface<encoderFault> {};

TEST_P(EncoderFault, BasicModeIsAnnouncedOnceAndStillFramesFollow) {
  deps_.newVideo = GetParam().newVideo;
  scr_.fill(red.rgb(), 0, 0, 4000, 4000);
  Connect();
  ASSERT_TRUE(tr_->HasVideo());
  Start();
  EXPECT_TRUE(stillShows(red)) << "no still frame";
  scr_.fill(green.rgb(), 0, 0, 4000, 4000);
  EXPECT_TRUE(stillShows(green)) << "the change never came";

  auto st = statsAfter(mark(), 1);
  EXPECT_EQ(st["encoder"], "JPEG (basic mode)");
  EXPECT_EQ(st["maxFps"], 10);
  EXPECT_EQ(statuses_.all(), (std::vector<std::string>{sharing, GetParam().status}));
  EXPECT_EQ(videoStats().value("framesDecoded", 0) > 0, GetParam().videoFirst);
}

INSTANTIATE_TEST_SUITE_P(
    PipelineBrowser, EncoderFault,
    ::testing::Values(encoderFault{"StopsAfterThreeFrames", wrappedH264<failingEncoder>(3),
                                   "Using basic picture mode (video encoder stopped).", true},
                      encoderFault{"CannotBeMade",
                                   [](video::Options) -> base::Result<std::unique_ptr<video::Encoder>> {
                                     return base::Fail(video::ErrUnsupported);
                                   },
                                   "Using basic picture mode (no video encoder on this PC).", false}),
    [](const ::testing::TestParamInfo<encoderFault>& p) { return p.param.name; });

}  // namespace
}  // namespace tovc::screen::testing
