/*
 * Tests the Overlay with a fake window on a fixed monitor that sits left of the origin at X =
 * −1280 and is 1280 × 1024. WindowLog counts each window call under its mutex and flags any call
 * made from a thread other than the one that made the window. Clock lets a test move time forward
 * by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "laser/laser.h"

namespace tovc::laser {
namespace {

using namespace std::chrono_literals;

struct FixedScreen : capture::MultiMonitor {
  capture::Monitor m{1, -1280, 0, 1280, 1024, false};
  capture::Monitor Current() override { return m; }
  std::vector<capture::Monitor> Monitors() override { return {m}; }
  base::Status Select(int) override { return {}; }
};

// What the drawing thread did to its window.
struct WindowLog {
  std::mutex mu;
  int made = 0, destroyed = 0, presents = 0, shows = 0, hides = 0;
  std::thread::id thread;
  bool otherThread = false;
  int lastX = 0, lastY = 0, lastW = 0, lastH = 0;

  struct fake : window {
    WindowLog* log;
    explicit fake(WindowLog* l) : log(l) {}
    ~fake() override {
      log->record([&] { log->destroyed++; });
    }
    void dispatch() override {
      log->record([] {});
    }
    void present(int x, int y, const Drawing& d) override {
      log->record([&] {
        log->presents++;
        log->lastX = x, log->lastY = y, log->lastW = d.W(), log->lastH = d.H();
      });
    }
    void show(bool on) override {
      log->record([&] { (on ? log->shows : log->hides)++; });
    }
  };

  template <class F>
  void record(F f) {
    std::lock_guard lock(mu);
    // The thread recorded by maker is the drawing thread, so a call from any other thread sets
    // otherThread.
    if (std::this_thread::get_id() != thread) otherThread = true;
    f();
  }
  WindowMaker maker() {
    return [this]() -> std::unique_ptr<window> {
      std::lock_guard lock(mu);
      made++;
      thread = std::this_thread::get_id();
      return std::make_unique<fake>(this);
    };
  }
  template <class P>
  bool waitFor(P pred) {
    for (int i = 0; i < 300; i++) {
      {
        std::lock_guard lock(mu);
        if (pred()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

struct Clock {
  // The clock starts at 1 h, not zero, because the scene treats the zero time as "no dot".
  std::atomic<base::Clock::time_point> t{base::Clock::time_point{} + 1h};
  Scene::Now fn() {
    return [this] { return t.load(); };
  }
};

// Worked example: the dot at (640, 512) with reach 14 gives the box [624, 657) × [496, 529), which
// is 33 pixels square. Shifted by the monitor's X of −1280, it lands at (−656, 496).
TEST(Overlay, StartsOnFirstUseShowsWhileDrawingAndHidesWhenEmpty) {
  WindowLog log;
  Clock clk;
  auto screen = std::make_shared<FixedScreen>();
  Overlay o(screen, log.maker(), clk.fn());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(0, log.made);  // no task before the first call

  o.Point(0.5, 0.5);
  ASSERT_TRUE(log.waitFor([&] { return log.shows == 1 && log.presents >= 1; }));
  {
    std::lock_guard lock(log.mu);
    // The dot's box at (640, 512) of the monitor, in desktop coordinates.
    EXPECT_EQ(-1280 + 624, log.lastX);
    EXPECT_EQ(512 - 16, log.lastY);
    EXPECT_EQ(33, log.lastW);
    EXPECT_EQ(33, log.lastH);
  }
  // Redrawn on the ticker while something is shown.
  int before = log.presents;
  ASSERT_TRUE(log.waitFor([&] { return log.presents >= before + 3; }));

  // Moving 1501 ms ahead passes the dot's 1500 ms life, so the next prune empties the scene and
  // the window is hidden.
  clk.t = clk.t.load() + 1501ms;  // the dot is gone
  ASSERT_TRUE(log.waitFor([&] { return log.hides == 1; }));
  o.Mark({{0.1, 0.1}, {0.2, 0.2}});
  ASSERT_TRUE(log.waitFor([&] { return log.shows == 2; }));
  o.Clear();
  ASSERT_TRUE(log.waitFor([&] { return log.hides == 2; }));

  o.Close();
  std::lock_guard lock(log.mu);
  EXPECT_EQ(1, log.made);
  EXPECT_EQ(1, log.destroyed);
  EXPECT_FALSE(log.otherThread);
}

// Close runs before any call, so closed_ keeps later calls from ever starting the drawing thread.
TEST(Overlay, CallsAfterCloseStartNothing) {
  WindowLog log;
  Overlay o(std::make_shared<FixedScreen>(), log.maker());
  o.Close();
  o.Point(0.5, 0.5);
  o.Mark({{0, 0}, {1, 1}});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(0, log.made);
}

// When the maker returns nullptr, run returns at once. Close must still finish, joining a thread
// that has already ended.
TEST(Overlay, NoWindowMeansNothingDrawnAndCloseStillReturns) {
  Overlay o(std::make_shared<FixedScreen>(), [] { return std::unique_ptr<window>(); });
  o.Point(0.5, 0.5);
  std::this_thread::sleep_for(50ms);
  o.Close();
}

}  // namespace
}  // namespace tovc::laser
