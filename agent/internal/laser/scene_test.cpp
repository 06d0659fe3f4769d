/*
 * Drives Scene with a FakeClock whose time each test sets by hand, so the dot and the marks can be
 * checked at exact ages. Each test reads pixels from the Drawing that Render returns. The
 * drawing's box X0..X1, Y0..Y1 is in monitor pixels, with X1 and Y1 exclusive, and Pix holds four
 * premultiplied bytes per pixel.
 */
#include "laser/scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace tovc::laser {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  // Starts an hour after the clock's epoch, so the start time is never the clock's zero point.
  base::Clock::time_point t = base::Clock::time_point{} + 1h;
  // The returned function reads t through this, so the FakeClock must outlive any Scene it is
  // given to.
  Scene::Now fn() {
    return [this] { return t; };
  }
};

std::array<int, 4> pixel(const Drawing& d, int x, int y) {
  // Converts monitor coordinates to an offset inside the drawing's box: row y - Y0 and column x -
  // X0 of a W()-wide image, at four bytes per pixel.
  const std::uint8_t* p = &d.Pix[(std::size_t(y - d.Y0) * d.W() + (x - d.X0)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(Scene, DotFullForASecondThenFadesAndGoes) {
  FakeClock clk;
  Scene s(clk.fn());
  EXPECT_TRUE(s.Empty());
  s.Point(0.5, 0.5);
  auto start = clk.t;

  struct Case {
    base::Clock::duration age;
    std::array<int, 4> centre;  // B G R A
  } cases[] = {
      {0ms, {26, 26, 229, 255}},
      {1000ms, {26, 26, 229, 255}},
      {1250ms, {70, 70, 171, 184}},
      {1500ms, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Ages are measured from the call to Point. The dot stays at full strength through 1000 ms, is
    // part-faded at 1250 ms, and is fully transparent at 1500 ms, while its box is still returned.
    clk.t = start + c.age;
    Drawing d = s.Render(100, 100);
    ASSERT_FALSE(d.Empty());
    EXPECT_EQ((std::array{34, 34, 67, 67}), (std::array{d.X0, d.Y0, d.X1, d.Y1}));
    EXPECT_EQ(c.centre, pixel(d, 50, 50)) << "age " << c.age.count();
    EXPECT_EQ((std::array{0, 0, 0, 0}), pixel(d, 34, 34));
  }
  // One millisecond past 1500 ms the dot is gone, and Render yields an empty drawing.
  clk.t = start + 1501ms;
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(s.Render(100, 100).Empty());
}

TEST(Scene, DotAtCornerIsClippedToTheMonitor) {
  FakeClock clk;
  Scene s(clk.fn());
  s.Point(1, 1);
  Drawing d = s.Render(100, 100);
  // The box stops at the monitor's edge: 100 - 84 = 16 columns and rows, which matches the 16 × 16
  // × 4 bytes of Pix.
  EXPECT_EQ((std::array{84, 84, 100, 100}), (std::array{d.X0, d.Y0, d.X1, d.Y1}));
  EXPECT_EQ(std::size_t(16 * 16 * 4), d.Pix.size());
  EXPECT_EQ(255, pixel(d, 99, 99)[3]);
}

TEST(Scene, MarksLiveFourSecondsAndFadeInTheLast) {
  FakeClock clk;
  Scene s(clk.fn());
  s.Mark({{0.1, 0.5}, {0.9, 0.5}});
  auto start = clk.t;
  struct Case {
    base::Clock::duration age;
    int alpha;
  } cases[] = {{0ms, 255}, {3000ms, 255}, {3500ms, 127}};
  for (const Case& c : cases) {
    clk.t = start + c.age;
    Drawing d = s.Render(100, 100);
    ASSERT_FALSE(d.Empty());
    auto p = pixel(d, 50, 50);
    EXPECT_EQ(c.alpha, p[3]);
    // Colour is premultiplied: at 3500 ms, half-way through the last second, alpha is 127 and red
    // is 229 × 127 / 255 = 114.
    EXPECT_EQ(229 * c.alpha / 255, p[2]);
    EXPECT_EQ(26 * c.alpha / 255, p[0]);
  }
  clk.t = start + 4000ms;
  EXPECT_TRUE(s.Empty());
}

TEST(Scene, TwentyFirstMarkDropsTheOldest) {
  FakeClock clk;
  Scene s(clk.fn());
  s.Mark({{0.0, 0.0}, {0.01, 0.0}});  // the oldest, far left
  for (int i = 0; i < 20; i++) s.Mark({{0.9, 0.9}, {0.95, 0.95}});
  // Twenty-one marks were made and only the twenty newest survive, all near 0.9, so the box starts
  // right of 800.
  Drawing d = s.Render(1000, 1000);
  EXPECT_GT(d.X0, 800);
}

TEST(Scene, SinglePointStrokeWidensTheBoxButDrawsNothing) {
  FakeClock clk;
  Scene s(clk.fn());
  s.Mark({{0.5, 0.5}});
  Drawing d = s.Render(100, 100);
  // A lone point widens the box around 50,50 but has no segment to draw, so every byte stays zero.
  EXPECT_EQ((std::array{45, 45, 56, 56}), (std::array{d.X0, d.Y0, d.X1, d.Y1}));
  for (std::uint8_t b : d.Pix) ASSERT_EQ(0, b);
}

TEST(Scene, ClearRemovesDotAndMarks) {
  FakeClock clk;
  Scene s(clk.fn());
  s.Point(0.2, 0.2);
  s.Mark({{0.1, 0.1}, {0.3, 0.3}});
  EXPECT_FALSE(s.Empty());
  s.Clear();
  EXPECT_TRUE(s.Empty());
  EXPECT_TRUE(s.Render(100, 100).Empty());
}

TEST(Scene, CrossingStrokesOfEqualAgeDoNotDarken) {
  FakeClock clk;
  auto render = [&](std::vector<std::vector<Pt>> strokes) {
    // Each call builds a fresh scene at the same clock time, so all marks have equal age. The
    // clock is moved forward only for Render and then moved back.
    Scene s(clk.fn());
    s.Mark({{0.02, 0.02}});  // two lone points fix the box for every scene
    s.Mark({{0.98, 0.98}});
    for (auto& st : strokes) s.Mark(st);
    clk.t += 3500ms;  // half faded
    Drawing d = s.Render(100, 100);
    clk.t -= 3500ms;
    return d;
  };
  std::vector<Pt> a{{0.2, 0.5}, {0.8, 0.5}}, b{{0.5, 0.2}, {0.5, 0.8}};
  Drawing da = render({a}), db = render({b}), both = render({a, b});
  ASSERT_EQ(da.Pix.size(), both.Pix.size());
  for (std::size_t i = 0; i < both.Pix.size(); i += 4) {
    const std::uint8_t* pa = &da.Pix[i];
    const std::uint8_t* pb = &db.Pix[i];
    // Where the strokes cross, the result is the pixel of whichever single-stroke drawing is more
    // opaque, not the two blended.
    const std::uint8_t* want = pa[3] >= pb[3] ? pa : pb;
    ASSERT_EQ(0, std::memcmp(want, &both.Pix[i], 4)) << "pixel " << i / 4;
  }
  EXPECT_EQ(127, pixel(both, 50, 50)[3]);
}

TEST(Canvas, DiscBlendsOverPremultipliedPixels) {
  canvas c(10, 10, 3, 3);
  disc(c, 11.5, 11.5, 0.5, kWhite, 0.5);  // centre pixel fully covered
  EXPECT_EQ(
      (std::array<std::uint8_t, 4>{127, 127, 127, 127}),
      (std::array<std::uint8_t, 4>{c.at(11, 11)[0], c.at(11, 11)[1], c.at(11, 11)[2], c.at(11, 11)[3]}));
  disc(c, 11.5, 11.5, 0.5, kRed, 0.5);
  EXPECT_EQ(76, c.at(11, 11)[0]);   // trunc(127 × 0.5 + 26 × 0.5)
  EXPECT_EQ(178, c.at(11, 11)[2]);  // trunc(127 × 0.5 + 229 × 0.5)
  EXPECT_EQ(191, c.at(11, 11)[3]);  // trunc(127.5 + 127 × 0.5)
  // Pixel (10,10) lies outside the disc and keeps zero alpha.
  EXPECT_EQ(0, c.at(10, 10)[3]);
}

}  // namespace
}  // namespace tovc::laser
