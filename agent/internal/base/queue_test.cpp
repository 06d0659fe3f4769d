#include "base/queue.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace tovc::base
