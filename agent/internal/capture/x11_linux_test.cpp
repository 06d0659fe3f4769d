/*
 * Checks the X11 capture source in two layers. First come the pure helpers that order monitors,
 * place the pointer, undo premultiplied alpha and blend the cursor, each with worked pixel values.
 * Then a fixture talks to a live X server through its own connection: it draws on the root window,
 * moves the pointer and defines monitors with xrandr, and compares those with what the source
 * grabs and reports. The live tests assume a 1920×1080 screen; the shrinking test runs last
 * because it leaves the screen at 1280×720.
 */
#include "capture/x11_linux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "png/png.h"

// X headers last: Xlib's macros (Status, None, Bool) must not meet other headers.
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>

#include "capture/xerror_linux.h"
#undef Status

namespace tovc::capture {
namespace {

// Every input id is 9 and comes back as its sorted position: the primary goes first, then the rest
// by X and then by Y, so the two monitors at X 1920 are ordered Y 0 before Y 500.
TEST(SortMonitors, PrimaryFirstThenByXThenYAndTheOriginIsPrimaryByDefault) {
  std::vector<Monitor> mons = {{9, 0, 0, 1920, 1080, true},
                               {9, -1280, 0, 1280, 1024, false},
                               {9, 1920, 500, 800, 600, false},
                               {9, 1920, 0, 800, 500, false}};
  SortMonitors(mons);
  const std::vector<Monitor> want = {{0, 0, 0, 1920, 1080, true},
                                     {1, -1280, 0, 1280, 1024, false},
                                     {2, 1920, 0, 800, 500, false},
                                     {3, 1920, 500, 800, 600, false}};
  EXPECT_EQ(mons, want);

  std::vector<Monitor> none = {{9, 1920, 0, 800, 600, false}, {9, 0, 0, 1920, 1080, false}};
  SortMonitors(none);
  EXPECT_EQ(none, (std::vector<Monitor>{{0, 0, 0, 1920, 1080, true}, {1, 1920, 0, 800, 600, false}}))
      << "with no primary set, the monitor at the origin is the primary one";
}

TEST(PointerOn, FractionsAndVisibility) {
  // The monitor spans X 100..300 and Y 0..100, so (150, 25) gives (150−100)/200 = 0.25 and 25/100
  // = 0.25.
  const Monitor m{0, 100, 0, 200, 100, false};
  EXPECT_EQ(PointerOn(150, 25, true, 7, m), (Pointer{0.25, 0.25, true, 7}));
  // The far corner (300, 100) still counts as on the monitor, at fraction 1 in both directions.
  EXPECT_EQ(PointerOn(300, 100, true, 7, m), (Pointer{1, 1, true, 7}));
  // On another monitor: not visible, still the shape, fraction outside [0, 1].
  EXPECT_EQ(PointerOn(50, 50, true, 7, m), (Pointer{-0.25, 0.5, false, 7}));
  EXPECT_FALSE(PointerOn(150, 25, false, 7, m).Visible);
  // A zero-sized monitor gives fraction 0 and never shows the pointer.
  EXPECT_EQ(PointerOn(1, 1, true, 7, Monitor{}), (Pointer{0, 0, false, 7}));
}

TEST(StraightRGBA, UndoesPremultipliedAlpha) {
  // Input is ARGB words and output is straight R, G, B, A bytes per pixel, so 0xFF102030 becomes
  // the bytes 0x10, 0x20, 0x30, 0xFF.
  const std::vector<std::uint32_t> argb = {
      0xFF102030,  // opaque: unchanged
      0x00000000,  // transparent
      0x80400000,  // half-transparent red 0x40 premultiplied → 0x7F straight
      0x10FF0000,  // out-of-range premultiplied value is capped at 255
  };
  // Half-transparent red: 0x40 × 255 / 0x80 = 127.5, which comes out as 0x7F.
  const std::vector<std::uint8_t> want = {0x10, 0x20, 0x30, 0xFF, 0,   0, 0, 0,
                                          0x7F, 0,    0,    0x80, 255, 0, 0, 0x10};
  EXPECT_EQ(StraightRGBA(argb), want);
}

TEST(PaintCursor, BlendsSourceOverAndClips) {
  // A 2 × 2 opaque frame covering (10, 10) to (12, 12); At addresses it in screen coordinates, not
  // from zero.
  image::RGBA frame(image::MakeRect(10, 10, 12, 12));
  for (int y = 10; y < 12; ++y)
    for (int x = 10; x < 12; ++x) {
      std::uint8_t* p = frame.At(x, y);
      p[0] = 200, p[1] = 100, p[2] = 0, p[3] = 255;
    }
  // 2 × 2 cursor at (11, 11): only its top-left pixel lands in the frame.
  CursorPixels c{11, 11, 2, 2, {0x80400000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
  PaintCursor(frame, c);
  const std::uint8_t* p = frame.At(11, 11);
  // Source-over with rounding: the cursor's red 0x40 plus the frame's 200 weighted by 255 − 0x80 =
  // 127, and (200·127 + 127)/255 = 100, so 164 in all.
  EXPECT_EQ(p[0], 0x40 + (200 * 127 + 127) / 255);
  EXPECT_EQ(p[1], (100 * 127 + 127) / 255);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[3], 255);
  // The frame pixel outside the cursor keeps its colour.
  EXPECT_EQ(frame.At(10, 10)[0], 200);
}

TEST(NewNative, NoDisplayNoSource) {
  // DISPLAY is saved and restored so the fixture tests below still reach the server.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(NewNative(), nullptr);
  setenv("DISPLAY", display.c_str(), 1);
}

class X11SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A second connection, with the process-wide error handler installed, draws and moves the
    // pointer as another client would.
    dpy_ = OpenXDisplay();
    ASSERT_NE(dpy_, nullptr) << "no X display";
    root_ = DefaultRootWindow(dpy_);
    src_ = NewNative();
    ASSERT_NE(src_, nullptr);
    // The native source must also offer monitor selection and pointer access; the tests reach both
    // through these casts.
    mm_ = dynamic_cast<MultiMonitor*>(src_.get());
    ptr_ = dynamic_cast<PointerSource*>(src_.get());
    ASSERT_NE(mm_, nullptr);
    ASSERT_NE(ptr_, nullptr);
  }
  void TearDown() override {
    src_.reset();
    if (dpy_) XCloseDisplay(dpy_);
  }

  // Fills a root-window rectangle with a 0xRRGGBB pixel value; XSync makes the drawing reach the
  // server before the test grabs.
  void fill(int x, int y, int w, int h, unsigned long rgb) {
    GC gc = XCreateGC(dpy_, root_, 0, nullptr);
    XSetForeground(dpy_, gc, rgb);
    XFillRectangle(dpy_, root_, gc, x, y, w, h);
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }
  void warp(int x, int y) {
    // Moves the pointer to root coordinates (x, y), synced so the next Pointer call sees the new
    // position.
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }
  // Packs a frame pixel into 0xRRGGBB to compare with fill colours and XGetPixel values; alpha is
  // left out.
  static std::uint32_t rgbAt(const image::RGBA& f, int x, int y) {
    const std::uint8_t* p = f.At(x, y);
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  }

  Display* dpy_ = nullptr;
  Window root_ = 0;
  std::shared_ptr<Source> src_;
  MultiMonitor* mm_ = nullptr;
  PointerSource* ptr_ = nullptr;
};

TEST_F(X11SourceTest, GrabsWhatAnotherClientDrewPixelExact) {
  fill(0, 0, 1920, 1080, 0x000000);
  fill(100, 50, 300, 200, 0x12AB34);
  fill(1900, 1070, 20, 10, 0xFEDCBA);
  // The server's own copy of the screen is the reference each capture path must match pixel for
  // pixel.
  XImage* ref = XGetImage(dpy_, root_, 0, 0, 1920, 1080, AllPlanes, ZPixmap);
  ASSERT_NE(ref, nullptr);

  // The shared-memory path and the plain XGetImage path must both give the same picture.
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "XGetImage");
    auto src = NewX11(shm);
    ASSERT_NE(src, nullptr);
    // The pointer is left out so it cannot differ from the reference.
    dynamic_cast<PointerSource&>(*src).SetPointerInFrame(false);
    ASSERT_TRUE(src->Open());
    EXPECT_EQ(dynamic_cast<Named&>(*src).Name(), "X11");
    image::RGBA frame;
    ASSERT_TRUE(src->Grab(frame));
    ASSERT_EQ(frame.Bounds(), image::MakeRect(0, 0, 1920, 1080));
    int diffs = 0;
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x) {
        const std::uint8_t* p = frame.At(x, y);
        // The reference pixel is masked to 24 bits, and every captured pixel must also be opaque.
        if (rgbAt(frame, x, y) != (XGetPixel(ref, x, y) & 0xFFFFFF) || p[3] != 255) ++diffs;
      }
    EXPECT_EQ(diffs, 0);
    EXPECT_EQ(rgbAt(frame, 100, 50), 0x12AB34u);
    EXPECT_EQ(rgbAt(frame, 399, 249), 0x12AB34u);
    // One past the rectangle's far corner (100 + 300, 50 + 200) is background again.
    EXPECT_EQ(rgbAt(frame, 400, 250), 0u);
    EXPECT_EQ(rgbAt(frame, 1919, 1079), 0xFEDCBAu);

    ASSERT_TRUE(src->Close());
    // After Close, Grab reports an error rather than a frame.
    auto closed = src->Grab(frame);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().Text(), "capture not open");
  }
  XDestroyImage(ref);
}

TEST_F(X11SourceTest, PointerPositionShapeAndPaintingIntoFrames) {
  fill(0, 0, 1920, 1080, 0x0000FF);
  // (480, 270) is a quarter of 1920 × 1080 in each direction, hence the 0.25 fractions below.
  warp(480, 270);
  ASSERT_TRUE(src_->Open());
  auto p = ptr_->Pointer();
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->X, 0.25);
  EXPECT_DOUBLE_EQ(p->Y, 0.25);
  EXPECT_TRUE(p->Visible);

  auto shape = ptr_->PointerShape();
  ASSERT_TRUE(shape) << shape.error().Text();
  // The shape's ID must match the shape reported with the position.
  EXPECT_EQ(shape->ID, p->Shape);
  auto decoded = png::Decode(shape->PNG);
  ASSERT_TRUE(decoded);
  EXPECT_GT(decoded->Width, 0);
  EXPECT_LE(decoded->Width, 256);
  EXPECT_GE(shape->HotX, 0);
  EXPECT_LT(shape->HotX, decoded->Width);

  // The pointer changes pixels around its hot spot only when painted in.
  const auto changedNearPointer = [&](const image::RGBA& f) {
    int n = 0;
    // Counts pixels in the 64 × 64 box around the pointer that are no longer the blue background.
    for (int y = 270 - 32; y < 270 + 32; ++y)
      for (int x = 480 - 32; x < 480 + 32; ++x) n += rgbAt(f, x, y) != 0x0000FF;
    return n;
  };
  image::RGBA frame;
  // Painting the pointer is on by default, so the first grab shows it.
  ASSERT_TRUE(src_->Grab(frame));
  EXPECT_GT(changedNearPointer(frame), 0);
  ptr_->SetPointerInFrame(false);
  ASSERT_TRUE(src_->Grab(frame));
  EXPECT_EQ(changedNearPointer(frame), 0);
  // With painting off, the position is still reported.
  EXPECT_TRUE(ptr_->Pointer());
}

TEST_F(X11SourceTest, MonitorAndPointerCallsWhileGrabbing) {
  ASSERT_TRUE(src_->Open());
  std::atomic<bool> done = false;
  // The jthread joins when it goes out of scope, after done has ended its loop.
  std::jthread other([&] {
    for (int i = 0; !done; ++i) {
      EXPECT_TRUE(ptr_->Pointer());
      EXPECT_EQ(mm_->Monitors().size(), 1u);
      EXPECT_TRUE(mm_->Select(0));
      // Painting is toggled on every pass while the main thread grabs.
      ptr_->SetPointerInFrame(i % 2 == 0);
      if (i % 16 == 0) {
        EXPECT_TRUE(ptr_->PointerShape());
      }
    }
  });
  image::RGBA frame;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(src_->Grab(frame));
  done = true;
}

// Runs xrandr through the shell and fails the test unless it exits 0; ASSERT returns only from
// this helper.
void xrandr(const std::string& args) { ASSERT_EQ(std::system(("xrandr " + args).c_str()), 0) << args; }

TEST_F(X11SourceTest, TwoMonitorsAreListedOrderedAndSelectable) {
  // The primary monitor (the one with the screen's output) on the right.
  xrandr("--setmonitor left 800/200x600/150+0+0 none");
  // Geometry is width/mm x height/mm + x + y: left covers 0..800 × 0..600 and right covers
  // 800..1920 × 0..1080.
  xrandr("--setmonitor '*right' 1120/280x1080/270+800+0 screen");  // '*': primary
  fill(0, 0, 800, 600, 0x112233);
  fill(800, 0, 1120, 1080, 0x445566);

  ASSERT_TRUE(mm_->Select(1));  // before Open: remembered
  ptr_->SetPointerInFrame(false);
  ASSERT_TRUE(src_->Open());
  // The primary gets id 0 even though it lies to the right; the left monitor gets id 1.
  const std::vector<Monitor> want = {{0, 800, 0, 1120, 1080, true}, {1, 0, 0, 800, 600, false}};
  EXPECT_EQ(mm_->Monitors(), want);
  EXPECT_EQ(mm_->Current(), want[1]);
  image::RGBA frame;
  ASSERT_TRUE(src_->Grab(frame));
  // A frame covers only the selected monitor, in screen coordinates.
  EXPECT_EQ(frame.Bounds(), image::MakeRect(0, 0, 800, 600));
  EXPECT_EQ(rgbAt(frame, 799, 599), 0x112233u);

  // An unknown index fails and leaves the selection as it was.
  auto bad = mm_->Select(5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "no such monitor");
  EXPECT_EQ(mm_->Current(), want[1]);

  ASSERT_TRUE(mm_->Select(0));
  ASSERT_TRUE(src_->Grab(frame));
  EXPECT_EQ(frame.Bounds(), image::MakeRect(800, 0, 1920, 1080));
  EXPECT_EQ(rgbAt(frame, 800, 0), 0x445566u);

  // (400, 300) is on the left monitor while the right is selected: the X fraction (400 − 800)/1120
  // is negative and the pointer is not visible.
  warp(400, 300);
  auto p = ptr_->Pointer();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->Visible);
  EXPECT_LT(p->X, 0);

  // Removing both monitors restores the single full-screen one for the tests that follow.
  xrandr("--delmonitor left");
  xrandr("--delmonitor right");
}

// Waits up to two seconds for `pred`.
template <class Pred>
bool eventually(Pred pred) {
  // 200 tries 10 ms apart make up the two seconds.
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (pred()) return true;
  }
  return false;
}

TEST_F(X11SourceTest, ChangesOfTheCapturedMonitorWakeAndAreTakenOnce) {
  xrandr("--setmonitor left 800/200x600/150+0+0 none");
  xrandr("--setmonitor '*right' 1120/280x1080/270+800+0 screen");
  auto* cw = dynamic_cast<ChangeWatcher*>(src_.get());
  ASSERT_NE(cw, nullptr);
  std::atomic<int> wakes = 0;
  cw->OnChange([&] { ++wakes; });
  ASSERT_TRUE(mm_->Select(1));  // the left one
  ASSERT_TRUE(src_->Open());
  EXPECT_TRUE(cw->TakeChanged());  // nothing grabbed yet

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(cw->TakeChanged());  // a still screen
  EXPECT_EQ(wakes, 0);

  fill(900, 100, 50, 50, 0xFF0000);  // on the other monitor
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(cw->TakeChanged());
  EXPECT_EQ(wakes, 0);

  // Five quick draws on the selected monitor must still give a single wake.
  for (int i = 0; i < 5; ++i) fill(10 + i, 10, 50, 50, 0x00FF00 + i);
  ASSERT_TRUE(eventually([&] { return wakes > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(wakes, 1);  // one wake until the change is taken
  EXPECT_TRUE(cw->TakeChanged());
  EXPECT_FALSE(cw->TakeChanged());

  ASSERT_TRUE(mm_->Select(0));
  EXPECT_TRUE(cw->TakeChanged());  // another monitor is new

  // With no callback nothing wakes, but changes are still recorded for TakeChanged.
  cw->OnChange(nullptr);
  fill(900, 100, 50, 50, 0x0000FF);
  ASSERT_TRUE(eventually([&] { return cw->TakeChanged(); }));
  EXPECT_EQ(wakes, 1);
  ASSERT_TRUE(src_->Close());

  xrandr("--delmonitor left");
  xrandr("--delmonitor right");
}

// Pointer moves (made the way input is injected, through XTEST) and shape
// changes wake once each until taken; painting the pointer or not counts as
// a change of the picture.
TEST_F(X11SourceTest, PointerMovesAndShapeChangesWakeAndAreTakenOnce) {
  auto* cw = dynamic_cast<ChangeWatcher*>(src_.get());
  ASSERT_NE(cw, nullptr);
  std::atomic<int> wakes = 0;
  cw->OnChange([&] { ++wakes; });
  ASSERT_TRUE(src_->Open());
  EXPECT_TRUE(cw->TakePointerMoved());  // nothing looked at yet
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(cw->TakePointerMoved());
  EXPECT_EQ(wakes, 0);

  // Screen −1 means the current screen; five moves must still give a single wake.
  for (int i = 0; i < 5; ++i) XTestFakeMotionEvent(dpy_, -1, 300 + i, 200, CurrentTime);
  XSync(dpy_, False);
  ASSERT_TRUE(eventually([&] { return wakes > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(cw->TakePointerMoved());
  EXPECT_FALSE(cw->TakePointerMoved());

  // A new root cursor counts as a pointer change, reported through TakePointerMoved, and so does
  // putting the default back.
  const Cursor watch = XCreateFontCursor(dpy_, XC_watch);
  XDefineCursor(dpy_, root_, watch);
  XSync(dpy_, False);
  EXPECT_TRUE(eventually([&] { return cw->TakePointerMoved(); }));
  XUndefineCursor(dpy_, root_);
  XFreeCursor(dpy_, watch);
  XSync(dpy_, False);
  ASSERT_TRUE(eventually([&] { return cw->TakePointerMoved(); }));

  (void)cw->TakeChanged();
  // Switching painting off changes the picture once; setting the same value again does not.
  ptr_->SetPointerInFrame(false);
  EXPECT_TRUE(cw->TakeChanged());
  ptr_->SetPointerInFrame(false);
  EXPECT_FALSE(cw->TakeChanged());
  ptr_->SetPointerInFrame(true);
  EXPECT_TRUE(cw->TakeChanged());
  cw->OnChange(nullptr);
  ASSERT_TRUE(src_->Close());
}

// Last: it shrinks the screen.
TEST_F(X11SourceTest, GrabAfterTheScreenShrankFailsOnceThenFollows) {
  // With the pointer off, the frame holds only screen content.
  ptr_->SetPointerInFrame(false);
  ASSERT_TRUE(src_->Open());
  image::RGBA frame;
  ASSERT_TRUE(src_->Grab(frame));
  (void)std::system(
      "xrandr --fb 1280x720 2>/dev/null");  // fails half-way: the screen shrinks, no monitors left
  // The first grab after the resize fails; the next one picks up the new screen size and monitor
  // list.
  auto gone = src_->Grab(frame);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "screen not available");
  ASSERT_TRUE(src_->Grab(frame));
  EXPECT_EQ(frame.Bounds(), image::MakeRect(0, 0, 1280, 720));
  // The single monitor left covers the new screen and is primary.
  EXPECT_EQ(mm_->Monitors(), (std::vector<Monitor>{{0, 0, 0, 1280, 720, true}}));
}

}  // namespace
}  // namespace tovc::capture
