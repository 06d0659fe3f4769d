/*
 * Exercises contexts: cancellation reaching only descendants, children of ended parents, deadlines
 * waking waiters, deadline inheritance, OnDone lifetimes and SleepFor ending early.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovc::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsChildrenButNotParent) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithCancel(child);
  // Ending the middle context reaches the grandchild through the child, while the parent above
  // stays open.
  cancelChild();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_FALSE(parent->Done());
  EXPECT_TRUE(grandchild->Err()->Is(ErrCanceled));
  cancelParent();
  EXPECT_TRUE(parent->Err()->Is(ErrCanceled));
  EXPECT_FALSE(Background()->Done());
}

TEST(Context, ChildOfEndedParentIsBornEnded) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  // The child is made after its parent ended, so it must report done without any cancel call.
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child->Done());
}

TEST(Context, DeadlineEndsContextAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Background(), 30ms);
  EXPECT_FALSE(ctx->Done());
  EXPECT_TRUE(ctx->WaitUntil(Clock::now() + 5s));
  EXPECT_TRUE(ctx->Err()->Is(ErrDeadlineExceeded));
}

TEST(Context, ChildInheritsEarlierParentDeadline) {
  auto [parent, c1] = WithTimeout(Background(), 1s);
  // The one-hour timeout is later than the parent's one second, so the earlier deadline wins.
  auto [child, c2] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child->Deadline());
  EXPECT_EQ(*child->Deadline(), *parent->Deadline());
}

TEST(Context, OnDoneRunsOnceAndRegistrationUnregisters) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> fired = 0, dropped = 0;
  auto reg = ctx->OnDone([&] { ++fired; });
  {
    auto gone = ctx->OnDone([&] { ++dropped; });
  }
  std::thread t([&] { cancel(); });
  t.join();
  // A second cancel, after the thread's, must not fire callbacks again.
  cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  // The context already ended, so OnDone runs the callback at once, before returning.
  auto after = ctx->OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, SleepForStopsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_FALSE(SleepFor(ctx, 1h));
  t.join();
  EXPECT_TRUE(SleepFor(Background(), 1ms));
}

}  // namespace
}  // namespace tovc::base
