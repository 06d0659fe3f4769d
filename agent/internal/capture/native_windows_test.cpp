#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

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

// An unchanged desktop is learnt from the duplication before any copy; a
// new image is held for the Grab that follows.
TEST(Native, TakeChangedAsksTheDuplication) {
  Script s;
  Native n(s.factory(), s.clock());
  ASSERT_TRUE(n.Open());
  n.SetPointerInFrame(false);
  auto* cw = dynamic_cast<ChangeWatcher*>(&n);
  ASSERT_NE(cw, nullptr);
  EXPECT_TRUE(cw->TakeChanged());
  EXPECT_TRUE(cw->TakeChanged()) << "GDI: every pass may have changed";
  image::RGBA frame;
  s.steps = {Script::frame};
  ASSERT_TRUE(n.Grab(frame));
  ASSERT_EQ("DXGI", n.Name());
  struct row {
    const char* what;
    std::deque<Script::Step> steps;
    std::function<void()> act;
    bool changed;
  };
  const row rows[] = {
      {"nothing new", {Script::noChange}, [] {}, false},
      {"a new image", {Script::frame}, [] {}, true},
      {"the pointer put into frames", {}, [&] { n.SetPointerInFrame(true); }, true},
      {"the pointer left as it is", {Script::noChange}, [&] { n.SetPointerInFrame(true); }, false},
      {"the duplication lost", {Script::lost}, [] {}, true},
  };
  for (const row& r : rows) {
    s.steps = r.steps;
    r.act();
    EXPECT_EQ(cw->TakeChanged(), r.changed) << r.what;
    EXPECT_TRUE(s.steps.empty()) << r.what;
    if (!r.changed) continue;
    s.steps = {Script::noChange};  // the image taken above, or GDI's after a loss
    ASSERT_TRUE(n.Grab(frame)) << r.what;
  }
  EXPECT_TRUE(cw->TakePointerMoved()) << "no pointer events here";
}

// A window of ours under the pointer at the middle of monitor m, so that the
// cursor this thread sets is the one shown.
struct PointerWindow {
  HWND w;
  explicit PointerWindow(const Monitor& m)
      : w(CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, m.X + m.W / 2 - 50,
                          m.Y + m.H / 2 - 50, 100, 100, nullptr, nullptr, nullptr, nullptr)) {
    SetCursorPos(m.X + m.W / 2, m.Y + m.H / 2);
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
    for (int i = 0; i < 20; i++) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(5);
    }
  }
  ~PointerWindow() { DestroyWindow(w); }
};

// A 16 × 16 opaque cursor of one colour, hot spot at its top-left corner.
HCURSOR solidCursor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 16;
  bi.bmiHeader.biHeight = -16;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<std::uint8_t*>(bits);
  for (int i = 0; i < 16 * 16; i++) {
    px[i * 4] = b;
    px[i * 4 + 1] = g;
    px[i * 4 + 2] = r;
    px[i * 4 + 3] = 255;
  }
  std::array<std::uint8_t, 16 * 2> opaque{};  // AND mask all clear
  HBITMAP mask = CreateBitmap(16, 16, 1, 1, opaque.data());
  ICONINFO ii{FALSE, 0, 0, mask, color};
  HCURSOR c = CreateIconIndirect(&ii);
  DeleteObject(mask);
  DeleteObject(color);
  return c;
}

TEST(Native, PointerIsPaintedIntoDuplicatedFramesOnlyWhenAsked) {
  Script s;
  Native n(s.factory(), s.clock());
  ASSERT_TRUE(n.Open());
  Monitor m = n.Current();
  PointerWindow pw(m);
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
}

TEST(Native, PointerImageCacheEmptiesWhenFullAndThePointerIsStillPainted) {
  Script s;
  Native n(s.factory(), s.clock());
  ASSERT_TRUE(n.Open());
  Monitor m = n.Current();
  PointerWindow pw(m);
  if (!n.Pointer().value().Visible) GTEST_SKIP() << "no pointer shown on this desktop";
  std::vector<HCURSOR> cursors;
  for (int i = 0; i <= int(kMaxShapes) + 1; i++) cursors.push_back(solidCursor(std::uint8_t(i), 200, 90));
  s.steps = {Script::frame};  // then nothing new: every grab repaints the pointer on the same image
  image::RGBA frame;
  // The pixel under the pointer's hot spot, in the cursor's colour when painted.
  auto painted = [&](int i) {
    const std::uint8_t* p = frame.At(m.X + m.W / 2 + 4, m.Y + m.H / 2 + 4);
    return p[0] == i && p[1] == 200 && p[2] == 90;
  };
  for (int i = 0; i <= int(kMaxShapes); i++) {
    SetCursor(cursors[i]);
    ASSERT_TRUE(n.Grab(frame));
    ASSERT_TRUE(painted(i)) << "shape " << i;
    ASSERT_EQ(std::size_t(i + 1), n.cachedShapes());
  }
  // The cache holds more than its limit: the next new shape starts it again.
  SetCursor(cursors.back());
  ASSERT_TRUE(n.Grab(frame));
  EXPECT_EQ(1u, n.cachedShapes());
  EXPECT_TRUE(painted(int(kMaxShapes) + 1));
  // A shape dropped with the old cache is drawn again, and cached anew.
  SetCursor(cursors.front());
  ASSERT_TRUE(n.Grab(frame));
  EXPECT_TRUE(painted(0));
  EXPECT_EQ(2u, n.cachedShapes());
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
  for (HCURSOR c : cursors) DestroyCursor(c);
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
