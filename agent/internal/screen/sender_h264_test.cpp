// The sender with the real encoder: a screen in motion at a low target must
// come as coarser or fewer pictures, never as key frames nobody asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "screen/fakes_test.h"
#include "screen/pipeline.h"
#include "video/nal.h"
#include "video/testimage.h"

namespace tovc::screen::testing {
namespace {

// Text scrolling up with a coloured block every few lines, as a document or
// a log viewer scrolls.
image::RGBA scrollFrame(int w, int h, int frame, int step) {
  image::RGBA img = video::testing::ScrollingText(w, h, frame, step);
  constexpr int lineHeight = 18, every = 5;
  for (int y = 0; y < h; ++y) {
    const int line = (frame * step + y) / lineHeight;
    if (line % every != 0) continue;
    std::mt19937 rng{std::uint32_t(line)};
    const std::uint32_t rgb = rng(), x0 = rng() % std::uint32_t(w / 2);
    for (int x = int(x0); x < int(x0) + w / 4; ++x) {
      std::uint8_t* p = img.At(x, y);
      p[0] = std::uint8_t(rgb), p[1] = std::uint8_t(rgb >> 8), p[2] = std::uint8_t(rgb >> 16);
    }
  }
  return img;
}

struct pictureCount {
  int pictures = 0, keys = 0;
  int lineHeight = 0;  // what the sender left the grabber at the end
};

// `frames` changed pictures at 30 frames/s, scrolled 30 px each, through a
// sender whose transport estimates `estimate` bit/s, with its timer fired
// when due; the console asks for a key frame before picture `askAt`.
pictureCount scroll(int w, int h, int frames, int estimate, int askAt) {
  auto tr = std::make_shared<estimatingTransport>();
  tr->estimate = estimate;
  auto lv = std::make_shared<Live>();
  statusLog log;
  Deps d = viewingDeps(nullptr, lv, log);
  d.newVideo = [](video::Options o) { return video::NewH264(o); };
  base::Clock::time_point t = base::Clock::now();
  d.timing.now = [&t] { return t; };
  pipeline p(d, tr, true);
  sender s(p);
  const auto period = std::chrono::microseconds(33'333);
  for (int i = 0; i < frames; ++i) {
    const auto next = t + period;
    while (s.topoffAt() && *s.topoffAt() <= next) {
      t = std::max(t, *s.topoffAt());
      s.onTopoff();
    }
    t = next;
    if (i == askAt) p.needKey = true;
    p.pool.TryPop();
    p.box.put({std::make_unique<image::RGBA>(scrollFrame(w, h, i, 30)), true, 1});
    s.onFrame();
    if ((i + 1) % 30 == 0) s.onStats();
  }
  pictureCount c{.lineHeight = p.lineHeight};
  for (const auto& au : tr->units()) {
    c.pictures++;
    auto types = video::NALTypes(au);
    if (std::ranges::find(types, video::kNALIDR) != types.end()) c.keys++;
  }
  return c;
}

TEST(SenderH264, ScrollingAtALowTargetMakesNoKeyFrameUnasked) {
  if (!video::NewH264({64, 64, 30, 1'000'000})) GTEST_SKIP() << "no H.264 encoder";
  struct tc {
    int w, h, estimate;
    int askAt;  // -1: the console asks for nothing
  } cases[] = {
      {1920, 1080, 1'500'000, -1},
      {1280, 720, 1'500'000, -1},
      {1280, 720, 800'000, -1},
      {1280, 720, 800'000, 20},
  };
  for (const auto& c : cases) {
    auto n = scroll(c.w, c.h, 60, c.estimate, c.askAt);
    SCOPED_TRACE(::testing::Message()
                 << c.w << "x" << c.h << " at " << c.estimate << ", asked at " << c.askAt);
    EXPECT_EQ(n.pictures, 60) << "every picture goes, coarser rather than fewer";
    EXPECT_EQ(n.keys, c.askAt < 0 ? 1 : 2) << "key frames: the new encoder's first and those asked for";
  }
}

// At 1080p scrolling text costs several times a narrow line's target even
// at the coarsest quantiser: after two seconds of that the picture steps
// down to the size the estimate carries.
TEST(SenderH264, ANarrowLineMakesTheAutoPictureSmaller) {
  if (!video::NewH264({64, 64, 30, 1'000'000})) GTEST_SKIP() << "no H.264 encoder";
  for (auto [estimate, height] : {std::pair{600'000, 540}, {900'000, 720}, {5'000'000, 0}})
    EXPECT_EQ(scroll(1920, 1080, 90, estimate, -1).lineHeight, height) << estimate;
}

}  // namespace
}  // namespace tovc::screen::testing
