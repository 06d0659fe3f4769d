// The console's notifications reach the watch's callback; after a close the
// handler holds the process until the watch has ended. Wine's console cannot
// send these notifications to a test program, so the test calls the handler
// as the system would, on a thread of its own.
#include "frontend/console/interrupts_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "frontend/console/interrupts.h"

namespace tovc {
namespace {

using namespace std::chrono_literals;

struct counter {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;

  void add() {
    std::lock_guard lock(mu);
    ++calls;
    cv.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return calls >= n; });
  }
};

std::future<BOOL> notify(DWORD type) { return std::async(std::launch::async, consoleEvent, type); }

TEST(InterruptsOnWindows, CtrlCAndCtrlBreakCallBackAndLeaveTheProcessRunning) {
  counter c;
  auto watch = watchInterrupts([&] { c.add(); });
  for (DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    auto handled = notify(type);
    ASSERT_EQ(handled.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(handled.get());
  }
  EXPECT_TRUE(c.waitFor(2));
}

TEST(InterruptsOnWindows, ACloseWaitsUntilTheWatchHasEnded) {
  for (DWORD type : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    counter c;
    auto watch = watchInterrupts([&] { c.add(); });
    auto handled = notify(type);
    EXPECT_TRUE(c.waitFor(1));
    EXPECT_EQ(handled.wait_for(300ms), std::future_status::timeout) << type;
    watch.reset();  // the session has ended
    ASSERT_EQ(handled.wait_for(2s), std::future_status::ready) << type;
    EXPECT_TRUE(handled.get());
  }
}

TEST(InterruptsOnWindows, LogOffReachesTheHiddenWindowAndWaitsUntilTheWatchHasEnded) {
  counter c;
  auto watch = watchInterrupts([&] { c.add(); });
  HWND hidden = FindWindowW(endSessionWindowClass, nullptr);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(IsWindowVisible(hidden));
  EXPECT_TRUE(SendMessageW(hidden, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));  // no objection
  auto ended = std::async(std::launch::async,
                          [&] { return SendMessageW(hidden, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); });
  EXPECT_TRUE(c.waitFor(1));
  EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout);
  watch.reset();  // the session has ended
  EXPECT_EQ(ended.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(FindWindowW(endSessionWindowClass, nullptr));
}

}  // namespace
}  // namespace tovc
