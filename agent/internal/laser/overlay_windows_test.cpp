/*
 * Runs the real Windows overlay on the primary monitor. The test finds the overlay window by its
 * class name and checks its styles, its size and place around the dot, the dot's colour on screen,
 * and its hiding, showing and destruction.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "laser/laser.h"

namespace tovc::laser {
namespace {

using namespace std::chrono_literals;

struct PrimaryScreen : capture::MultiMonitor {
  capture::Monitor Current() override {
    return {0, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), true};
  }
  std::vector<capture::Monitor> Monitors() override { return {Current()}; }
  base::Status Select(int) override { return {}; }
};

template <class P>
bool waitFor(P pred) {
  for (int i = 0; i < 200; i++) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

HWND overlayWindow() { return FindWindowW(L"TOVConnectLaser", nullptr); }

TEST(OverlayWindow, ClickThroughTopmostLayeredWindowOverTheDrawing) {
  auto laser = NewNative(std::make_shared<PrimaryScreen>());
  ASSERT_TRUE(laser);
  EXPECT_EQ(nullptr, overlayWindow());  // nothing before the first call

  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  laser->Point(0.5, 0.5);
  HWND win = nullptr;
  // The window appears only after the drawing thread has made it and shown the first frame.
  ASSERT_TRUE(waitFor([&] { return (win = overlayWindow()) && IsWindowVisible(win); }));
  LONG ex = GetWindowLongW(win, GWL_EXSTYLE);
  const LONG want = WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;
  EXPECT_EQ(want, ex & want);
  EXPECT_EQ(LONG(WS_POPUP), GetWindowLongW(win, GWL_STYLE) & LONG(WS_POPUP));

  // The window covers exactly the dot's box.
  int cx = w / 2, cy = h / 2;
  RECT r{};
  ASSERT_TRUE(waitFor([&] {
    GetWindowRect(win, &r);
    // Each frame moves and resizes the window to its drawing, so the dot's 33-pixel box is the
    // window's size.
    return r.right - r.left == 33;
  }));
  EXPECT_EQ(cx - 16, r.left);
  EXPECT_EQ(cy - 16, r.top);
  EXPECT_EQ(33, r.bottom - r.top);
  // Clicks go through it.
  EXPECT_NE(win, WindowFromPoint(POINT{cx, cy}));
  // The dot is on the screen (Wine can't leave the window out of capture).
  COLORREF centre = 0;
  EXPECT_TRUE(waitFor([&] {
    HDC dc = GetDC(nullptr);
    centre = GetPixel(dc, cx, cy);
    ReleaseDC(nullptr, dc);
    // The centre pixel must be the dot's red core, 229, 26, 26, drawn over its white halo.
    return centre == RGB(229, 26, 26);
  })) << std::hex
      << centre;

  laser->Clear();
  EXPECT_TRUE(waitFor([&] { return !IsWindowVisible(win); }));
  laser->Mark({{0.1, 0.1}, {0.2, 0.1}});
  EXPECT_TRUE(waitFor([&] { return IsWindowVisible(win); }));

  // Close joins the drawing thread, which destroys its window as it ends, so FindWindow no longer
  // finds it.
  dynamic_cast<Overlay&>(*laser).Close();
  EXPECT_EQ(nullptr, overlayWindow());
}

}  // namespace
}  // namespace tovc::laser
