/*
 * Tests the GDI source on a live desktop. A topmost window of known colour is painted, grabbed and
 * checked pixel for pixel, then the monitor list and selection rules are checked, and the
 * pointer's position and shape are read back. Straight-alpha recovery is tested on hand-made pixel
 * pairs and on colour and monochrome cursors built in memory. Tests with windows pump messages so
 * that painting has happened before anything is read.
 */
#include "capture/gdi_windows.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "png/png.h"

namespace tovc::capture {
namespace {

using namespace std::chrono_literals;

// Dispatches every pending message each 5 ms until d has passed, so windows made on this thread
// get painted.
void pump(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::sleep_for(5ms);
  }
}

// A topmost window filled with one colour.
struct ColourWindow {
  HWND w = nullptr;
  // The class background brush paints the window. It is deleted only after the window is
  // destroyed.
  HBRUSH brush;
  ColourWindow(int x, int y, int cx, int cy, COLORREF c) : brush(CreateSolidBrush(c)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush;
    wc.lpszClassName = L"TovcCaptureTest";
    // RegisterClassW fails on an existing class name, so the old class is removed first and this
    // window gets its own brush.
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
    RegisterClassW(&wc);
    w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, x, y, cx, cy, nullptr,
                        nullptr, wc.hInstance, nullptr);
    UpdateWindow(w);
    pump(500ms);
  }
  ~ColourWindow() {
    DestroyWindow(w);
    DeleteObject(brush);
  }
};

// Returns the four bytes as ints, so they compare with array literals and print readably.
std::array<int, 4> px(const image::RGBA& img, int x, int y) {
  const std::uint8_t* p = img.At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(GDI, GrabsWhatIsOnTheScreenPixelExact) {
  ColourWindow win(200, 150, 320, 240, RGB(10, 200, 30));
  // The pointer is moved off the window and kept out of frames, so it cannot cover the pixels
  // checked below.
  SetCursorPos(1500, 900);
  GDI g;
  image::RGBA frame;
  // Grab before Open, and again after Close, must fail with this text.
  EXPECT_EQ("capture not open", g.Grab(frame).error().Text());
  ASSERT_TRUE(g.Open());
  g.SetPointerInFrame(false);
  ASSERT_TRUE(g.Grab(frame));
  Monitor m = g.Current();
  EXPECT_EQ(image::MakeRect(m.X, m.Y, m.X + m.W, m.Y + m.H), frame.Bounds());
  // The window covers x 200..519 and y 150..389, since 200 + 320 − 1 = 519 and 150 + 240 − 1 =
  // 389. The corners and centre must be exactly the window colour, and (520, 390), just outside,
  // must differ.
  for (auto [x, y] : {std::pair{200, 150}, std::pair{519, 389}, std::pair{360, 270}}) {
    EXPECT_EQ((std::array{10, 200, 30, 255}), px(frame, x, y)) << x << "," << y;
  }
  EXPECT_NE((std::array{10, 200, 30, 255}), px(frame, 520, 390));
  // What the X server shows is the same picture.
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, 300, 200);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ((std::array<int, 4>{GetRValue(c), GetGValue(c), GetBValue(c), 255}), px(frame, 300, 200));
  EXPECT_TRUE(g.Close());
  EXPECT_EQ("capture not open", g.Grab(frame).error().Text());
}

TEST(GDI, MonitorsAndSelection) {
  std::vector<Monitor> mons = listMonitors();
  // One monitor is expected, at the origin and as large as the system metrics; it is primary and
  // has Index 0.
  ASSERT_EQ(1u, mons.size());
  EXPECT_EQ((Monitor{0, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), true}), mons[0]);

  GDI g;
  // Select while closed succeeds even out of range; Open then falls back to monitor 0.
  ASSERT_TRUE(g.Select(1));  // remembered while closed; out of range becomes 0 at Open
  ASSERT_TRUE(g.Open());
  EXPECT_EQ(mons, g.Monitors());
  EXPECT_EQ(mons[0], g.Current());
  // Once open, an out-of-range index fails and the current monitor is unchanged.
  auto st = g.Select(5);
  ASSERT_FALSE(st);
  EXPECT_EQ("no such monitor", st.error().Text());
  EXPECT_EQ(mons[0], g.Current());
  image::RGBA frame;
  EXPECT_TRUE(g.Grab(frame));
}

TEST(GDI, PointerPositionAndShape) {
  GDI g;
  ASSERT_TRUE(g.Open());
  Monitor m = g.Current();
  ColourWindow win(m.W / 2 - 50, m.H / 4 - 50, 100, 100, RGB(0, 0, 0));
  ASSERT_TRUE(SetCursorPos(m.W / 2, m.H / 4));
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
  pump(100ms);
  auto p = g.Pointer();
  ASSERT_TRUE(p) << p.error().Text();
  // Positions are fractions of the monitor: for a width of 1920, 960 / 1920 = 0.5.
  EXPECT_DOUBLE_EQ(double(m.W / 2) / m.W, p->X);
  EXPECT_DOUBLE_EQ(double(m.H / 4) / m.H, p->Y);
  EXPECT_NE(0u, p->Shape);

  // A hand-built CURSORINFO with a made-up handle tests pointerOn apart from the system. A point
  // 10 px right of the monitor gives an X above 1 and is not visible, and Shape carries the
  // handle's value.
  CURSORINFO ci{};
  ci.cbSize = sizeof ci;
  ci.flags = CURSOR_SHOWING;
  ci.hCursor = HCURSOR(std::uintptr_t(0x1234));
  ci.ptScreenPos = {m.X + m.W + 10, m.Y + 5};  // on a monitor to the right
  Pointer off = pointerOn(ci, m);
  EXPECT_FALSE(off.Visible);
  EXPECT_GT(off.X, 1.0);
  EXPECT_EQ(0x1234u, off.Shape);
  // A Monitor{} has no size, so no point on it is visible.
  EXPECT_FALSE(pointerOn(ci, Monitor{}).Visible);

  auto shape = g.PointerShape();
  ASSERT_TRUE(shape) << shape.error().Text();
  EXPECT_EQ(p->Shape, shape->ID);
  auto img = png::Decode(shape->PNG);
  ASSERT_TRUE(img) << img.error().Text();
  EXPECT_GT(img->Width, 0);
  EXPECT_LT(shape->HotX, img->Width);
  EXPECT_LT(shape->HotY, img->Height);
}

// On black a pixel of alpha a shows colour × a / 255, and on white 255 − a more. In the
// half-transparent case the green gap 127 − 0 gives a = 128, and red 64 × 255 / 128 ≈ 127. In the
// last case blue would be 200 × 255 / 155 ≈ 329, hence the cap.
TEST(CursorAlpha, RecoversStraightColourFromTwoBackgrounds) {
  struct Case {
    std::array<std::uint8_t, 4> onBlack, onWhite;  // B G R x
    std::array<std::uint8_t, 4> want;              // R G B A
  } cases[] = {
      {{30, 20, 10, 0}, {30, 20, 10, 0}, {10, 20, 30, 255}},   // the same on both: opaque as it is
      {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}},        // fully transparent
      {{0, 0, 64, 0}, {127, 127, 191, 0}, {127, 0, 0, 128}},   // half-transparent red
      {{255, 255, 255, 0}, {0, 0, 0, 0}, {32, 32, 32, 255}},   // inverting
      {{200, 0, 0, 0}, {210, 100, 100, 0}, {0, 0, 255, 155}},  // capped at 255
  };
  for (const Case& c : cases) {
    auto out = straightAlpha(c.onBlack, c.onWhite);
    ASSERT_EQ(4u, out.size());
    EXPECT_EQ(c.want, (std::array{out[0], out[1], out[2], out[3]}));
  }
}

// A 32 × 32 colour cursor: an opaque blue centre, a half-transparent ring.
HCURSOR softCursor(int side) {
  // With a 32-bit top-down DIB and an explicit alpha mask, 0xFF0000FF is opaque blue, 0x800000FF
  // is blue at alpha 128, and 0 is fully transparent.
  BITMAPV5HEADER bh{};
  bh.bV5Size = sizeof bh;
  bh.bV5Width = side;
  bh.bV5Height = -side;
  bh.bV5Planes = 1;
  bh.bV5BitCount = 32;
  bh.bV5Compression = BI_BITFIELDS;
  bh.bV5RedMask = 0x00FF0000;
  bh.bV5GreenMask = 0x0000FF00;
  bh.bV5BlueMask = 0x000000FF;
  bh.bV5AlphaMask = 0xFF000000;
  HDC dc = GetDC(nullptr);
  void* bits = nullptr;
  HBITMAP colour =
      CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bh), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  auto* p = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < side; y++) {
    for (int x = 0; x < side; x++) {
      bool inner = x >= 8 && x < 24 && y >= 8 && y < 24;
      bool ring = x >= 4 && x < 28 && y >= 4 && y < 28;
      // Icon colours are straight alpha: half-transparent blue.
      p[y * side + x] = inner ? 0xFF0000FF : ring ? 0x800000FF : 0;
    }
  }
  HBITMAP mask = CreateBitmap(side, side, 1, 1, nullptr);
  // fIcon FALSE makes a cursor with hot spot (3, 5). The mask bitmap is left uninitialised, so the
  // colour bitmap's alpha is what the expectations rest on.
  ICONINFO ii{FALSE, 3, 5, mask, colour};
  HCURSOR c = CreateIconIndirect(&ii);
  // CreateIconIndirect copies both bitmaps, so they can be deleted here.
  DeleteObject(mask);
  DeleteObject(colour);
  return c;
}

TEST(CursorShape, SoftEdgesKeepTheirColourWithPartialAlpha) {
  HCURSOR c = softCursor(32);
  ASSERT_TRUE(c);
  auto shape = cursorShape(c);
  ASSERT_TRUE(shape) << shape.error().Text();
  EXPECT_EQ(3, shape->HotX);
  EXPECT_EQ(5, shape->HotY);
  auto img = png::Decode(shape->PNG);
  ASSERT_TRUE(img);
  ASSERT_EQ(32, img->Width);
  ASSERT_EQ(32, img->Height);
  auto at = [&](int x, int y) {
    const std::uint8_t* q = &img->Pix[(y * 32 + x) * 4];
    return std::array<int, 4>{q[0], q[1], q[2], q[3]};
  };
  // The ring keeps full blue at alpha about 128 rather than being darkened, so the output is
  // straight, not premultiplied.
  EXPECT_EQ((std::array{0, 0, 255, 255}), at(16, 16));
  auto ring = at(5, 5);
  EXPECT_NEAR(128, ring[3], 1);
  EXPECT_NEAR(255, ring[2], 2);
  EXPECT_EQ(0, ring[0]);
  EXPECT_EQ((std::array{0, 0, 0, 0}), at(0, 0));
  DestroyCursor(c);
}

TEST(CursorShape, InvertingPixelsOfAMonochromeCursorAreDarkGrey) {
  // AND 1 with XOR 1 inverts (the top-left 8 × 8 block); AND 1 with XOR 0 is transparent.
  std::vector<std::uint8_t> andBits(2 * 16, 0xFF), xorBits(2 * 16, 0);
  // Each 16-pixel mask row is 2 bytes, so byte row × 2 covers that row's left 8 pixels. Pixel (2,
  // 2) then inverts and (12, 12) stays transparent.
  for (int row = 0; row < 8; row++) xorBits[row * 2] = 0xFF;
  HCURSOR c = CreateCursor(GetModuleHandleW(nullptr), 0, 0, 16, 16, andBits.data(), xorBits.data());
  ASSERT_TRUE(c);
  auto shape = cursorShape(c);
  ASSERT_TRUE(shape) << shape.error().Text();
  auto img = png::Decode(shape->PNG);
  ASSERT_TRUE(img);
  ASSERT_EQ(16, img->Width);
  ASSERT_EQ(16, img->Height);
  const std::uint8_t* inv = &img->Pix[(2 * 16 + 2) * 4];
  EXPECT_EQ((std::array<int, 4>{32, 32, 32, 255}), (std::array<int, 4>{inv[0], inv[1], inv[2], inv[3]}));
  const std::uint8_t* clear = &img->Pix[(12 * 16 + 12) * 4];
  EXPECT_EQ(0, clear[3]);
  DestroyCursor(c);
}

TEST(CursorShape, RefusesOddSizesAndNoCursor) {
  // A null handle and a 300-pixel cursor are each refused with their own message.
  EXPECT_EQ("no cursor", cursorShape(nullptr).error().Text());
  HCURSOR big = softCursor(300);
  ASSERT_TRUE(big);
  EXPECT_EQ("odd cursor size", cursorShape(big).error().Text());
  DestroyCursor(big);
}

}  // namespace
}  // namespace tovc::capture
