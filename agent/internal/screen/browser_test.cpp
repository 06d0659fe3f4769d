// The pipeline's video against real Chromium: what is drawn on the Xvfb
// screen shows up in the console page's video, through the real transport
// and OpenH264, and follows monitor switches, presets, key-frame requests,
// pause and the pointer settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/base64.h"
#include "capture/capture.h"
#include "screen/browser_fixture_test.h"

namespace tovc::screen::testing {
namespace {

TEST_F(PipelineBrowser, TheScreenReachesTheConsolesVideo) {
  scr_.fill(red.rgb(), 0, 0, 4000, 4000);
  Connect();
  Start();
  EXPECT_TRUE(videoShows(red)) << "red never reached the console";
  scr_.fill(green.rgb(), 0, 0, 4000, 4000);
  EXPECT_TRUE(videoShows(green)) << "the change to green never reached the console";
  EXPECT_EQ(videoStats().value("frameWidth", 0), 1920);

  // A still screen goes on as repeats of the last picture, once a second;
  // Chromium decodes them, and the encoded frames after them, without
  // asking for a key frame.
  const auto before = videoStats();
  std::this_thread::sleep_for(3s);
  const auto still = videoStats();
  EXPECT_GE(still.value("framesDecoded", 0) - before.value("framesDecoded", 0), 2);
  // A small change, which the encoder would not make a key frame of itself.
  scr_.fill(blue.rgb(), 380, 170, 200, 200);
  EXPECT_TRUE(videoShows(blue)) << "the change after a still screen never reached the console";
  EXPECT_TRUE(looksLike(call("videoPixel", Json::array({0.75, 0.75})), green));
  const auto after = videoStats();
  EXPECT_EQ(after.value("keyFramesDecoded", -1), before.value("keyFramesDecoded", 0));
  EXPECT_EQ(after.value("pliCount", -1), before.value("pliCount", 0));
  EXPECT_EQ(statuses_.all(),
            std::vector<std::string>{"Your screen is being shared with Sam Taylor from Tovrin. "
                                     "Close this window to end the session."});
}

// Two RandR monitors on the test's one Xvfb screen, beside the server's own
// whole-screen monitor: 1280×720 at the top left and 640×480 right of it.
struct twoMonitors {
  twoMonitors() {
    ok = std::system("xrandr --setmonitor tovc-left 1280/338x720/190+0+0 none") == 0 &&
         std::system("xrandr --setmonitor tovc-right 640/169x480/127+1280+0 none") == 0;
  }
  ~twoMonitors() {
    (void)std::system("xrandr --delmonitor tovc-right 2>/dev/null");
    (void)std::system("xrandr --delmonitor tovc-left 2>/dev/null");
  }
  bool ok = false;
};

int monitorAt(capture::MultiMonitor& mm, int x, int w) {
  for (const auto& m : mm.Monitors()) {
    if (m.X == x && m.W == w) return m.Index;
  }
  return -1;
}

TEST_F(PipelineBrowser, SwitchingMonitorsShowsTheOtherOneAtItsOwnSize) {
  twoMonitors mons;
  ASSERT_TRUE(mons.ok) << "xrandr could not add monitors";
  scr_.fill(grey.rgb(), 0, 0, 4000, 4000);
  scr_.fill(red.rgb(), 0, 0, 1280, 720);
  scr_.fill(blue.rgb(), 1280, 0, 640, 480);
  Connect();
  Start();
  ASSERT_TRUE(videoShows(red)) << "no picture";  // the primary monitor: the whole screen

  auto* mm = dynamic_cast<capture::MultiMonitor*>(deps_.source.get());
  ASSERT_NE(mm, nullptr);
  const int left = monitorAt(*mm, 0, 1280), right = monitorAt(*mm, 1280, 640);
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);

  ASSERT_TRUE(mm->Select(right));
  EXPECT_TRUE(videoShows(blue, 0.5, 0.5));
  EXPECT_TRUE(decodesAt(640, 480));
  ASSERT_TRUE(mm->Select(left));
  EXPECT_TRUE(videoShows(red, 0.5, 0.5));
  EXPECT_TRUE(decodesAt(1280, 720));
  EXPECT_TRUE(
      awaitMsg("ctl", "stats", mark(), [](const Json& s) { return s["w"] == 1280 && s["h"] == 720; }));
}

TEST_F(PipelineBrowser, PresetsFitTheVideoAndLimitItsFrameRate) {
  scr_.fill(red.rgb(), 0, 0, 4000, 4000);
  Connect();
  Start();
  ASSERT_TRUE(videoShows(red)) << "no picture";
  EXPECT_TRUE(decodesAt(1920, 1080));

  deps_.lv->setPreset("smooth");
  EXPECT_TRUE(decodesAt(1280, 720));
  auto st = awaitMsg("ctl", "stats", mark(), [](const Json& s) { return s["preset"] == "smooth"; });
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["w"], 1280);
  EXPECT_EQ((*st)["maxFps"], 30);

  deps_.lv->setPreset("low");
  st = awaitMsg("ctl", "stats", mark(),
                [](const Json& s) { return s["preset"] == "low" && s["maxFps"] == 10; });
  ASSERT_TRUE(st) << "no statistics for the low preset";
  EXPECT_EQ((*st)["w"], 1280);
  EXPECT_EQ((*st)["h"], 720);
  EXPECT_LE((*st)["target"].get<int>(), 600);

  // A screen that never rests gets ten frames a second.
  auto r = rateWhileAnimating("videoStats", "framesDecoded", "timestamp");
  ASSERT_GT(r.secs, 1.0);
  EXPECT_TRUE(withinRate(r, 10)) << r.pictures << " pictures in " << r.secs << " s";
  EXPECT_GE(r.pictures, 3 * r.secs) << "the changing screen did not come through";
  for (const auto& s : r.stats) EXPECT_LE(s["fps"].get<double>(), 11.0) << s.dump();
  EXPECT_EQ(videoStats().value("frameWidth", 0), 1280);
}

// Drops what its first frame encodes to (the key frame with the parameter
// sets): the console can decode nothing until it asks for a key frame.
class withholdingEncoder : public forwardingEncoder {
 public:
  withholdingEncoder(std::unique_ptr<video::Encoder> inner, std::shared_ptr<std::atomic<int>> forced)
      : forwardingEncoder(std::move(inner)), forced_(std::move(forced)) {}
  base::Result<std::vector<video::Unit>> Encode(const image::RGBA& img,
                                                std::chrono::nanoseconds ts) override {
    auto units = inner_->Encode(img, ts);
    if (units && first_) units->clear();
    first_ = false;
    return units;
  }
  void ForceKeyframe() override {
    ++*forced_;
    inner_->ForceKeyframe();
  }

 private:
  std::shared_ptr<std::atomic<int>> forced_;
  bool first_ = true;
};

TEST_F(PipelineBrowser, KeyFrameRequestsPauseAndResume) {
  auto forced = std::make_shared<std::atomic<int>>(0);
  deps_.newVideo = wrappedH264<withholdingEncoder>(forced);
  scr_.fill(red.rgb(), 0, 0, 4000, 4000);
  Connect();
  Start();
  ASSERT_TRUE(videoShows(red)) << "the console's key-frame request went unanswered";
  auto s = videoStats();
  EXPECT_GE(s.value("pliCount", 0), 1);
  EXPECT_GE(s.value("keyFramesDecoded", 0), 1);
  EXPECT_GE(forced->load(), 2);  // the new encoder's own, then the console's

  auto from = mark();
  deps_.lv->paused = true;
  deps_.lv->poke();
  ASSERT_TRUE(awaitMsg("ctl", "share", from, [](const Json& m) { return m["paused"] == true; }));
  auto paused = settledVideoStats();  // a frame already on its way may still land
  const int forcedWhilePaused = forced->load();
  // A small change, which the encoder would not make a key frame of itself.
  scr_.fill(green.rgb(), 380, 170, 200, 200);
  auto st = statsAfter(mark(), 2);
  EXPECT_EQ(st["fps"], 0.0);
  EXPECT_EQ(videoStats().value("framesDecoded", -1), paused.value("framesDecoded", 0));
  EXPECT_TRUE(looksLike(call("videoPixel", Json::array({0.25, 0.25})), red))
      << "a change showed while paused";

  from = mark();
  deps_.lv->paused = false;
  deps_.lv->poke();
  EXPECT_TRUE(awaitMsg("ctl", "share", from, [](const Json& m) { return m["paused"] == false; }));
  EXPECT_TRUE(videoShows(green));
  EXPECT_GT(forced->load(), forcedWhilePaused);
  EXPECT_TRUE(eventually([&] {
    return videoStats().value("keyFramesDecoded", 0) > paused.value("keyFramesDecoded", 0);
  })) << "no key frame after resuming";
  auto shares = received("ctl", "share");
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0]["paused"], true);
  EXPECT_EQ(shares[1]["paused"], false);
}

TEST_F(PipelineBrowser, PointerGoesToTheConsoleOrIntoTheFrames) {
  const auto painted = [this](double fx, double fy) {
    for (const auto& px : videoArea(fx, fy, 9)) {
      if (!looksLike(px, green)) return true;
    }
    return false;
  };
  const auto applyPointerSettings = [this](bool local, bool recording) {
    deps_.lv->pointerLocal = local;
    deps_.lv->recording = recording;
    PointerInFrame(deps_.source.get(), *deps_.lv);  // as the session does on a change
  };
  scr_.fill(green.rgb(), 0, 0, 4000, 4000);
  deps_.lv->pointerLocal = true;
  Connect();
  Start();
  ASSERT_TRUE(videoShows(green)) << "no picture";

  // The console draws the pointer: position and shape come as messages and
  // the frames stay clean.
  auto from = mark();
  scr_.pointTo(480, 270);
  auto cur = awaitMsg("ptr", "cur", from, [](const Json& c) { return c["x"] == 0.25 && c["y"] == 0.25; });
  ASSERT_TRUE(cur) << "no pointer position";
  EXPECT_EQ((*cur)["v"], true);
  EXPECT_EQ((*cur)["f"], false);
  auto shape = awaitMsg("ctl", "curshape", 0, [&](const Json& s) { return s["id"] == (*cur)["s"]; });
  ASSERT_TRUE(shape) << "no pointer shape";
  auto png = base::DecodeStd((*shape).value("png", ""));
  ASSERT_TRUE(png && png->size() > 8);
  EXPECT_EQ((*png)[1], 'P');
  const int decoded = videoStats().value("framesDecoded", 0);
  ASSERT_TRUE(eventually([&] { return videoStats().value("framesDecoded", 0) > decoded; }));
  EXPECT_FALSE(painted(0.25, 0.25));

  // Recording: painted although the console draws it, and "cur" says so.
  applyPointerSettings(true, true);
  from = mark();
  scr_.pointTo(960, 540);
  cur = awaitMsg("ptr", "cur", from, [](const Json& c) { return c["x"] == 0.5 && c["y"] == 0.5; });
  ASSERT_TRUE(cur);
  EXPECT_EQ((*cur)["f"], true);
  EXPECT_TRUE(eventually([&] { return painted(0.5, 0.5); })) << "pointer not in the recorded frames";

  // The console does not draw it: no messages, the pointer is in the frames.
  applyPointerSettings(false, false);
  from = mark();
  scr_.pointTo(1440, 810);
  EXPECT_TRUE(eventually([&] { return painted(0.75, 0.75); })) << "pointer not in the frames";
  statsAfter(from, 1);
  EXPECT_TRUE(received("ptr", "cur", from).empty());
}

}  // namespace
}  // namespace tovc::screen::testing
