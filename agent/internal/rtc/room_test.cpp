/*
 * Runs ChannelRoom::Wait on a thread of its own, against a queue size the test sets, and checks
 * when it returns and with what. It returns at once at or below the mark, after a Wake that finds
 * room, or with an error once the context is cancelled or the room closed. Each Waiter counts its
 * reads of the queue, which shows whether the wait slept or polled.
 */
#include "rtc/room.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;

// The low mark for every wait here: a queue of 100 is room, 101 is not.
constexpr std::uint64_t mark = 100;

// A waiter on its own thread, over a queue the test sets.
struct Waiter {
  Waiter(ChannelRoom& r, std::atomic<std::uint64_t>& q, base::Ctx c = base::Background())
      : room(r), queued(q), ctx(std::move(c)) {}

  ChannelRoom& room;
  std::atomic<std::uint64_t>& queued;
  base::Ctx ctx;
  std::atomic<int> reads{0};
  std::future<base::Status> result;

  void Start() {
    result = std::async(std::launch::async, [this] {
      return room.Wait(ctx, mark, [this] {
        ++reads;
        return queued.load();
      });
    });
  }
  bool Returned(std::chrono::milliseconds within) {
    return result.wait_for(within) == std::future_status::ready;
  }
};

TEST(ChannelRoom, ReturnsAtOnceAtOrBelowTheMark) {
  ChannelRoom room;
  for (std::uint64_t q : {std::uint64_t{0}, mark}) {
    EXPECT_TRUE(room.Wait(base::Background(), mark, [q] { return q; })) << q;
  }
}

TEST(ChannelRoom, SleepsUntilAWakeFindsRoom) {
  ChannelRoom room;
  std::atomic<std::uint64_t> queued{mark + 1};
  Waiter w{room, queued};
  w.Start();
  EXPECT_FALSE(w.Returned(100ms));
  EXPECT_EQ(w.reads.load(), 1);  // asleep, not polling

  room.Wake();  // still full: back to sleep
  while (w.reads.load() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(w.Returned(50ms));

  queued = mark;
  room.Wake();
  ASSERT_TRUE(w.Returned(5s));
  EXPECT_TRUE(w.result.get());
}

TEST(ChannelRoom, EndsWithItsContextOrTheChannel) {
  struct Case {
    const char* name;
    bool closeRoom;  // else cancel the context
    const char* error;
  };
  for (const Case& c :
       {Case{"context", false, "context canceled"}, Case{"channel", true, "channel closed"}}) {
    ChannelRoom room;
    std::atomic<std::uint64_t> queued{mark + 1};
    auto [ctx, cancel] = base::WithCancel(base::Background());
    Waiter w{room, queued, ctx};
    w.Start();
    // The waiter must be asleep before it is ended, so the error comes from a wake and not from
    // the first check.
    EXPECT_FALSE(w.Returned(50ms)) << c.name;
    c.closeRoom ? room.Close() : cancel();
    ASSERT_TRUE(w.Returned(5s)) << c.name;
    auto r = w.result.get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
    // Closed stays closed, and an ended context ends the next wait, room or not.
    EXPECT_FALSE(room.Wait(ctx, mark, [] { return std::uint64_t{0}; })) << c.name;
  }
}

}  // namespace
}  // namespace tovc::rtc
