// The Windows window front end closed by the customer before any session,
// again and again. Wine has no WebView2, so what opens here is what a PC
// without the runtime gets: the native window.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "frontend/ui/win32_windows.h"
#include "frontend/window/gui.h"

namespace tovc {
namespace {

using namespace std::chrono_literals;

// Posts WM_CLOSE to the visible window called `title` once it shows, as the
// title bar's close button does; false when none showed within 20 s.
bool closeWhenShown(const std::wstring& title, std::stop_token stop) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (stop.stop_requested()) return false;
    HWND found = FindWindowW(nullptr, title.c_str());
    if (found && IsWindowVisible(found)) return PostMessageW(found, WM_CLOSE, 0, 0);
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(WindowsFrontEnd, ClosedWithoutASessionAgainAndAgain) {
  const std::wstring title = ui::wide(windowTitle(devWarning));
  for (int i = 0; i < 5; ++i) {
    bool closed = false;
    std::jthread closer([&](std::stop_token stop) { closed = closeWhenShown(title, stop); });
    EXPECT_EQ(runGUI(session::Config{}, false), 0) << "round " << i;
    closer.request_stop();
    closer.join();
    ASSERT_TRUE(closed) << "round " << i;
    // The window and its thread are gone before the front end returns.
    EXPECT_EQ(FindWindowW(nullptr, title.c_str()), nullptr) << "round " << i;
  }
}

}  // namespace
}  // namespace tovc
