#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>

#include "capture/dxgi_windows.h"

namespace tovc::capture {
namespace {

using namespace std::chrono_literals;

// A duplication whose grabs follow a script: an image, errNoChange, or loss.
struct Script {
  enum Step { frame, noChange, lost };
  std::deque<Step> steps;
  int made = 0;
  bool refuse = false;
  base::Clock::time_point t = base::Clock::time_point{} + 1h;
  image::RGBA img;

  DuplFactory factory() {
    return [this](const Monitor& m) -> base::Result<std::unique_ptr<dupl>> {
      made++;
      if (refuse)
        return base::Fail(
            "DuplicateOutput refused (remote desktop session, secure desktop, or too many duplications)");
      img.Reset(image::MakeRect(m.X, m.Y, m.X + m.W, m.Y + m.H));
      std::fill_n(img.Data(), std::size_t(img.Stride()) * m.H, std::uint8_t(0x5A));
      return std::unique_ptr<dupl>(new fake(this));
    };
  }
  Native::Now clock() {
    return [this] { return t; };
  }

  struct fake : dupl {
    Script* s;
    bool delivered = false;
    explicit fake(Script* sc) : s(sc) {}
    base::Status grab(const image::RGBA*& out) override {
      out = delivered ? &s->img : nullptr;
      Step st = s->steps.empty() ? noChange : s->steps.front();
      if (!s->steps.empty()) s->steps.pop_front();
      if (st == lost) return base::Fail("AcquireNextFrame failed");
      if (st == noChange) return base::Fail(errNoChange);
      delivered = true;
      out = &s->img;
      return {};
    }
  };
};

TEST(Native, RealDuplicationIsRefusedHereAndFramesComeFromGDI) {
  auto made = newDupl(listMonitors().at(0));
  ASSERT_FALSE(made);  // Wine has no desktop duplication
  EXPECT_EQ("DuplicateOutput refused (remote desktop session, secure desktop, or too many duplications)",
            made.error().Text());

  auto src = NewNative();
  ASSERT_TRUE(src->Open());
  image::RGBA frame;
  ASSERT_TRUE(src->Grab(frame));
  EXPECT_EQ("GDI", dynamic_cast<Named&>(*src).Name());
  EXPECT_GT(frame.Width(), 0);
  EXPECT_TRUE(src->Close());
}

TEST(Native, ThreeFailuresPauseDuplicationForThirtySeconds) {
  Script s;
  s.refuse = true;
  Native n(s.factory(), s.clock());
  ASSERT_TRUE(n.Open());
  n.SetPointerInFrame(false);
  image::RGBA frame;
  for (int i = 0; i < 5; i++) ASSERT_TRUE(n.Grab(frame));
  EXPECT_EQ(3, s.made);  // the fourth and fifth frames did not try
  EXPECT_EQ("GDI", n.Name());
  s.t += 30s;
  ASSERT_TRUE(n.Grab(frame));
  EXPECT_EQ(3, s.made);  // not after the pause yet
  s.t += 1ms;
  s.refuse = false;
  s.steps = {Script::frame};
  ASSERT_TRUE(n.Grab(frame));
  EXPECT_EQ(4, s.made);
  EXPECT_EQ("DXGI", n.Name());
  EXPECT_EQ(0x5A, frame.Data()[0]);
}

TEST(Native, AUsableFrameResetsTheCountAndNoChangeReusesTheImage) {
  Script s;
  Native n(s.factory(), s.clock());
  ASSERT_TRUE(n.Open());
  n.SetPointerInFrame(false);
  image::RGBA frame;
  // No first frame yet: GDI, no failure counted.
  s.steps = {Script::noChange};
  ASSERT_TRUE(n.Grab(frame));
  EXPECT_EQ("GDI", n.Name());
  EXPECT_EQ(1, s.made);
  // Two losses, then a frame: the count starts again.
  s.steps = {Script::lost, Script::lost, Script::frame, Script::lost, Script::lost, Script::noChange};
  ASSERT_TRUE(n.Grab(frame));  // lost: 1
  ASSERT_TRUE(n.Grab(frame));  // lost: 2
  ASSERT_TRUE(n.Grab(frame));  // frame: 0
  EXPECT_EQ("DXGI", n.Name());
  ASSERT_TRUE(n.Grab(frame));  // lost: 1
  EXPECT_EQ("GDI", n.Name());
  ASSERT_TRUE(n.Grab(frame));  // lost: 2
  ASSERT_TRUE(n.Grab(frame));  // a new duplication without its first frame: nothing counted
  EXPECT_EQ(5, s.made);
  s.steps = {Script::frame, Script::noChange};
  ASSERT_TRUE(n.Grab(frame));
  ASSERT_TRUE(n.Grab(frame));  // nothing new: the last image again
  EXPECT_EQ("DXGI", n.Name());
  EXPECT_EQ(0x5A, frame.Data()[0]);
}

TEST(Native, AnotherMonitorReplacesTheDuplicationWithoutCountingAFailure) {
  Script s;
  Native n(s.factory(), s.clock());
  n.SetPointerInFrame(false);
  image::RGBA frame;
  // Before Open the current monitor is the empty one; Open sets up the real one.
  s.steps = {Script::frame};
  ASSERT_TRUE(n.Grab(frame));
  ASSERT_TRUE(n.Open());
  s.steps = {Script::frame, Script::lost, Script::lost, Script::noChange};
  ASSERT_TRUE(n.Grab(frame));  // new monitor: the old duplication goes, a new one comes
  EXPECT_EQ(2, s.made);
  EXPECT_EQ(n.Current().W, frame.Width());
  EXPECT_EQ("DXGI", n.Name());
  ASSERT_TRUE(n.Grab(frame));  // lost: 1
  ASSERT_TRUE(n.Grab(frame));  // lost: 2
  ASSERT_TRUE(n.Grab(frame));  // had the switch counted, this would be paused
  EXPECT_EQ(4, s.made);
}

TEST(Native, PointerIsPaintedIntoDuplicatedFramesOnlyWhenAsked) {
  Script s;
  Native n(s.factory(), s.clock());
  ASSERT_TRUE(n.Open());
  Monitor m = n.Current();
  // A window of ours under the pointer, so that the arrow is the current cursor.
  HWND w = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, m.W / 2 - 50, m.H / 2 - 50,
                           100, 100, nullptr, nullptr, nullptr, nullptr);
  SetCursorPos(m.W / 2, m.H / 2);
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
  for (int i = 0; i < 20; i++) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
  image::RGBA frame;
  n.SetPointerInFrame(false);
  s.steps = {Script::frame};
  ASSERT_TRUE(n.Grab(frame));
  std::size_t bytes = std::size_t(frame.Stride()) * frame.Height();
  EXPECT_EQ(0, std::memcmp(frame.Data(), s.img.Data(), bytes));

  auto p = n.Pointer();
  ASSERT_TRUE(p);
  if (!p->Visible) GTEST_SKIP() << "no pointer shown on this desktop";
  n.SetPointerInFrame(true);
  s.steps = {Script::noChange};
  ASSERT_TRUE(n.Grab(frame));
  EXPECT_NE(0, std::memcmp(frame.Data(), s.img.Data(), bytes));
  // Only the pointer's neighbourhood changed.
  EXPECT_EQ(0, std::memcmp(frame.Data(), s.img.Data(), std::size_t(frame.Stride()) * (m.H / 2 - 64)));
  DestroyWindow(w);
}

TEST(BlendOver, SourceOverClippedAtTheEdges) {
  image::RGBA dst(image::MakeRect(0, 0, 4, 4));
  std::fill_n(dst.Data(), 64, std::uint8_t(100));
  cursorImg c{2, 2, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 51, 10, 10, 10, 255}, 0, 0};
  blendOver(dst, c, 3, 3);  // only the top-left pixel lands
  EXPECT_EQ(
      (std::array<std::uint8_t, 4>{255, 0, 0, 255}),
      (std::array<std::uint8_t, 4>{dst.At(3, 3)[0], dst.At(3, 3)[1], dst.At(3, 3)[2], dst.At(3, 3)[3]}));
  blendOver(dst, c, -1, -1);  // only the bottom-right pixel lands
  EXPECT_EQ(10, dst.At(0, 0)[0]);
  blendOver(dst, c, 0, 1);
  EXPECT_EQ(100, dst.At(1, 1)[0]);  // transparent pixel leaves it
  EXPECT_EQ(80, dst.At(0, 2)[0]);   // (0 × 51 + 100 × 204) / 255
  EXPECT_EQ(131, dst.At(0, 2)[2]);  // (255 × 51 + 100 × 204) / 255
}

}  // namespace
}  // namespace tovc::capture
