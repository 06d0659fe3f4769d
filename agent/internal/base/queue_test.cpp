#include "base/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tovc::base {
namespace {

using namespace std::chrono_literals;

TEST(Queue, TryPushDropsWhenFullAndKeepsOrder) {
  Queue<int> q(2);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  EXPECT_FALSE(q.TryPush(3));
  EXPECT_EQ(*q.Pop(Background()), 1);
  EXPECT_EQ(*q.Pop(Background()), 2);
  EXPECT_FALSE(q.TryPop());
}

TEST(Queue, PopEndsOnDeadlineCancelAndClose) {
  Queue<int> q(1);
  auto timedOut = q.Pop(Background(), Clock::now() + 10ms);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Is(ErrTimeout));

  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  auto canceled = q.Pop(ctx);
  t.join();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(ErrCanceled));

  ASSERT_TRUE(q.TryPush(7));
  q.Close();
  EXPECT_FALSE(q.TryPush(8));
  EXPECT_EQ(*q.Pop(Background()), 7);
  auto closed = q.Pop(Background());
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(ErrQueueClosed));
}

TEST(Queue, PushWaitsForRoom) {
  Queue<int> q(1);
  ASSERT_TRUE(q.TryPush(1));
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    (void)q.TryPop();
  });
  EXPECT_TRUE(q.Push(Background(), 2));
  t.join();
  EXPECT_EQ(*q.TryPop(), 2);
}

// The thread that ends contexts at their deadline can be late (a loaded
// machine, or a slow callback of another context). A wait that starts after
// its context's deadline must end at once all the same, on any thread.
TEST(Queue, WaitsEndOnALapsedDeadlineWhileTheTimerIsLate) {
  const auto self = std::this_thread::get_id();
  std::atomic<bool> timerHeld = false, release = false;
  std::vector<Ctx> holders;
  std::vector<Registration> holds;
  while (!timerHeld) {
    // A holder that ended before its callback was registered runs it here,
    // at once; then another is tried.
    holders.push_back(WithTimeout(Background(), 20ms).first);
    holds.push_back(holders.back()->OnDone([&] {
      if (std::this_thread::get_id() == self) return;
      timerHeld = true;
      while (!release) std::this_thread::sleep_for(1ms);
    }));
    for (int i = 0; i < 1000 && !timerHeld; i++) std::this_thread::sleep_for(1ms);
  }

  auto [ctx, cancel] = WithTimeout(Background(), 1ms);
  std::this_thread::sleep_for(10ms);
  Queue<int> q(1);
  auto popped = q.Pop(ctx);
  ASSERT_TRUE(q.TryPush(1));
  auto pushed = q.Push(ctx, 2);
  const bool waited = ctx->WaitUntil(Clock::now() + 1h);
  release = true;

  ASSERT_FALSE(popped);
  EXPECT_TRUE(popped.error().Is(ErrDeadlineExceeded));
  ASSERT_FALSE(pushed);
  EXPECT_TRUE(pushed.error().Is(ErrDeadlineExceeded));
  EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace tovc::base
