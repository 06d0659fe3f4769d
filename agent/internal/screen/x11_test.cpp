// The whole pipeline on a private Xvfb: the real X11 source, the real
// OpenH264 encoder and a transport that records what it is given.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/capture.h"
#include "screen/fakes_test.h"
#include "screen/pipeline.h"
#include "screen/x11_draw_test.h"
#include "video/nal.h"

namespace tovc::screen::testing {
namespace {

struct x11Fixture {
  std::shared_ptr<capture::Source> src = capture::NewNative();
  std::shared_ptr<videoTransport> tr = std::make_shared<videoTransport>();
  std::shared_ptr<Live> lv = std::make_shared<Live>();
  statusLog log;

  Deps deps() {
    Deps d = viewingDeps(src, lv, log);
    d.newVideo = [](video::Options o) { return video::NewH264(o); };
    return d;
  }
};

bool isKey(const std::vector<std::uint8_t>& au) {
  auto t = video::NALTypes(au);
  return std::find(t.begin(), t.end(), 5) != t.end();
}

// Index of the first key frame at or after `from`, or -1.
int keyAfter(const std::vector<std::vector<std::uint8_t>>& units, std::size_t from) {
  for (std::size_t i = from; i < units.size(); ++i) {
    if (isKey(units[i])) return int(i);
  }
  return -1;
}

TEST(PipelineX11, VideoFlowsKeyFrameFirstAndAnswersRequests) {
  x11Fixture fx;
  screen scr;
  ASSERT_TRUE(fx.src && scr.ok());
  fx.tr->screenOpen->Close();
  runningPipeline run(fx.tr, fx.deps());

  ASSERT_TRUE(eventually([&] { return !fx.tr->units().empty(); }));
  auto first = fx.tr->units().front();
  auto types = video::NALTypes(first);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], 7);  // parameter sets in front of the first picture
  EXPECT_EQ(types[1], 8);
  EXPECT_TRUE(isKey(first));
  EXPECT_EQ(fx.log.all().front(),
            "Your screen is being shared with Sam Taylor from Tovrin. Close this window to end the session.");

  // A changing screen keeps frames coming, without key frames.
  for (int i = 0; i < 10; ++i) {
    scr.fill(0x102030 * std::uint32_t(i + 1), 100 + i * 20, 100, 200, 200);
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(eventually([&] { return fx.tr->units().size() >= 5; }));
  auto seen = fx.tr->units().size();
  EXPECT_EQ(keyAfter(fx.tr->units(), 1), -1);

  // The screen is still now; a request brings a key frame anyway.
  std::this_thread::sleep_for(700ms);
  seen = fx.tr->units().size();
  fx.tr->keyframes->TryPush({});
  ASSERT_TRUE(eventually([&] { return keyAfter(fx.tr->units(), seen) >= 0; }, 2s));

  // Statistics every second, with the encoder and the preset.
  ASSERT_TRUE(eventually([&] { return !fx.tr->sent("ctl", "stats").empty(); }, 3s));
  auto st = fx.tr->sent("ctl", "stats").back();
  EXPECT_EQ(st["encoder"], "H.264 (OpenH264)");
  EXPECT_EQ(st["w"], 1920);
  EXPECT_EQ(st["h"], 1080);
  EXPECT_EQ(st["maxFps"], 30);
  EXPECT_EQ(st["preset"], "auto");
  EXPECT_GT(st["target"].get<int>(), 0);
}

TEST(PipelineX11, PauseStopsFramesAndResumeBringsAKeyFrame) {
  x11Fixture fx;
  screen scr;
  ASSERT_TRUE(fx.src && scr.ok());
  fx.lv->setPreset("smooth");
  fx.tr->screenOpen->Close();
  runningPipeline run(fx.tr, fx.deps());
  ASSERT_TRUE(eventually([&] { return !fx.tr->units().empty(); }));
  EXPECT_TRUE(isKey(fx.tr->units().front()));

  fx.lv->paused = true;
  fx.lv->poke();
  ASSERT_TRUE(eventually([&] { return fx.tr->sent("ctl", "share").size() == 1; }));
  std::this_thread::sleep_for(600ms);  // a top-off or a frame already on its way may land
  auto before = fx.tr->units().size();
  auto statsBefore = fx.tr->sent("ctl", "stats").size();
  for (int i = 0; i < 5; ++i) {
    scr.fill(0xff0000 + std::uint32_t(i), 0, 0, 300, 300);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(fx.tr->units().size(), before);
  // A whole second of statistics while paused: still sent, with no frames.
  ASSERT_TRUE(eventually([&] { return fx.tr->sent("ctl", "stats").size() >= statsBefore + 2; }, 3s));
  EXPECT_EQ(fx.tr->sent("ctl", "stats").back()["fps"], 0.0);

  fx.lv->paused = false;
  fx.lv->poke();
  ASSERT_TRUE(eventually([&] { return keyAfter(fx.tr->units(), before) >= 0; }, 2s));
  auto shares = fx.tr->sent("ctl", "share");
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0]["paused"], true);
  EXPECT_EQ(shares[1]["paused"], false);
  auto st = fx.tr->sent("ctl", "stats").back();
  EXPECT_EQ(st["w"], 1280);  // fitted to the preset
}

TEST(PipelineX11, StillFramesWhenTheConsoleRefusedVideo) {
  x11Fixture fx;
  screen scr;
  ASSERT_TRUE(fx.src && scr.ok());
  fx.tr->video = false;
  scr.fill(0x00ff00, 0, 0, 1920, 1080);
  fx.tr->screenOpen->Close();
  runningPipeline run(fx.tr, fx.deps());

  // The chunks of the first picture join into one JPEG file.
  std::vector<std::uint8_t> jpeg;
  ASSERT_TRUE(eventually([&] {
    auto chunks = fx.tr->chunks();
    if (chunks.empty()) return false;
    int count = chunks[0][10] << 8 | chunks[0][11];
    if (int(chunks.size()) < count) return false;
    jpeg.clear();
    for (int i = 0; i < count; ++i) {
      const auto& c = chunks[std::size_t(i)];
      EXPECT_EQ(c[0], 0x50);
      EXPECT_EQ(c[1], 1);
      EXPECT_EQ(c[2], frames::TypeJPEG);
      EXPECT_EQ(c[8] << 8 | c[9], i);
      jpeg.insert(jpeg.end(), c.begin() + frames::HeaderSize, c.end());
    }
    return true;
  }));
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xff);
  EXPECT_EQ(jpeg[1], 0xd8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xff);
  EXPECT_EQ(jpeg.back(), 0xd9);
  EXPECT_TRUE(fx.tr->units().empty());

  // Statistics from before the first picture name no encoder yet.
  ASSERT_TRUE(eventually(
      [&] {
        auto sts = fx.tr->sent("ctl", "stats");
        return !sts.empty() && sts.back()["encoder"] != "";
      },
      5s));
  auto st = fx.tr->sent("ctl", "stats").back();
  EXPECT_EQ(st["encoder"], "JPEG (basic mode)");
  EXPECT_EQ(st["maxFps"], 10);
  EXPECT_EQ(st["w"], 1920);
}

TEST(PipelineX11, PointerMessagesOnlyWhenTheConsoleDrawsIt) {
  x11Fixture fx;
  screen scr;
  ASSERT_TRUE(fx.src && scr.ok());
  fx.tr->screenOpen->Close();
  runningPipeline run(fx.tr, fx.deps());
  ASSERT_TRUE(eventually([&] { return !fx.tr->units().empty(); }));
  scr.pointTo(100, 100);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fx.tr->sent("ptr", "cur").empty());

  fx.lv->pointerLocal = true;
  scr.pointTo(960, 540);
  ASSERT_TRUE(eventually([&] {
    auto c = fx.tr->sent("ptr", "cur");
    return !c.empty() && c.back()["x"] == 0.5 && c.back()["y"] == 0.5;
  }));
  auto cur = fx.tr->sent("ptr", "cur").back();
  EXPECT_EQ(cur["v"], true);
  EXPECT_EQ(cur["f"], false);
  auto shapes = fx.tr->sent("ctl", "curshape");
  if (cur["s"] != "0") {
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0]["id"], cur["s"]);
  }
}

}  // namespace
}  // namespace tovc::screen::testing
