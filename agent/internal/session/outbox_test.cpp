// The way out to the broker: callers never wait on a slow write, messages
// keep their order, and a link that can't keep up fails loudly.
#include "session/outbox.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovc::session {
namespace {

using namespace std::chrono_literals;

// A broker connection whose writes wait until let go and can be told to fail.
struct stalledBroker {
  std::mutex mu;
  std::vector<std::string> written;
  std::optional<base::Error> failWith;
  base::Queue<std::monostate> entered{1 << 16};  // one per write begun
  base::Queue<std::monostate> letGo{1 << 16};

  outbox::writeFunc write() {
    return [this](std::string_view text) -> base::Status {
      entered.TryPush({});
      (void)letGo.Pop(base::Background());
      std::lock_guard lock(mu);
      if (failWith) return base::Fail(*failWith);
      written.emplace_back(text);
      return {};
    };
  }
  void release(int n) {
    for (int i = 0; i < n; ++i) letGo.TryPush({});
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return written;
  }
};

TEST(Outbox, QueuesWithoutWaitingAndWritesInOrder) {
  stalledBroker b;
  outbox out(b.write());
  auto first = out.queue("a");
  (void)out.queue("b");
  auto third = out.queue("c");
  ASSERT_TRUE(b.entered.Pop(base::Background()).has_value());
  EXPECT_EQ(first->Size(), 0u);  // still being written
  b.release(4);
  EXPECT_TRUE(outbox::result(third).has_value());
  EXPECT_TRUE(out.send("d").has_value());
  EXPECT_EQ(b.seen(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(out.Failed()->Done());
}

TEST(Outbox, AWriteErrorFailsEveryLaterMessage) {
  stalledBroker b;
  outbox out(b.write());
  b.failWith = base::Error::New("i/o timeout");
  b.release(1);
  auto s = out.send("a");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "i/o timeout");
  EXPECT_TRUE(out.Failed()->Done());
  // Nothing more is written, and nobody waits for it.
  auto later = out.send("b");
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().Text(), "i/o timeout");
  EXPECT_TRUE(b.seen().empty());
}

TEST(Outbox, ABacklogTheBrokerDoesNotTakeFailsTheLink) {
  struct limit {
    std::string name;
    std::size_t count, size;  // what fits behind the stalled write, each message this long
  } limits[] = {
      {"messages", outbox::maxQueued, 10},
      {"bytes", outbox::maxQueuedBytes / 65536, 65536},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.name);
    stalledBroker b;
    outbox out(b.write());
    (void)out.queue("stuck");
    ASSERT_TRUE(b.entered.Pop(base::Background()).has_value());
    std::vector<outbox::written> queued;
    for (std::size_t i = 0; i < l.count; ++i) queued.push_back(out.queue(std::string(l.size, 'x')));
    EXPECT_FALSE(out.Failed()->Done());
    auto over = out.queue("one too many");
    EXPECT_TRUE(out.Failed()->Done());
    auto err = outbox::result(over);
    ASSERT_FALSE(err.has_value());
    EXPECT_TRUE(err.error().Is(ErrBrokerBacklog));
    // What waited behind the stalled write fails too: nothing may follow a
    // lost message.
    b.release(1);
    EXPECT_FALSE(outbox::result(queued.back()).has_value());
    EXPECT_EQ(b.seen(), std::vector<std::string>{"stuck"});
  }
}

}  // namespace
}  // namespace tovc::session
