/*
 * Checks the consent texts word for word and the console asker's handling of replies, timeouts and
 * late input. Two stream buffers stand in for a console: FedBuf releases characters only after the
 * test feeds them, and SilentBuf never releases any. This keeps the Terminal's reader thread
 * blocked while questions time out. askTyping runs Ask on another thread and keeps typing until it
 * returns.
 */
#include "frontend/consent/consent.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

namespace tovc::consent {
namespace {

using namespace std::chrono_literals;

TEST(Message, FirstContactWithJobAndSkippedUnknownPermission) {
  // The fields are TechName, JobRef, Perms, Resume and Elevated. Elevated is true but Resume is
  // false, so no administrator line is expected, and "bogus" is dropped from the list.
  Request r{"Sam Carter", "J-42", {"view", "bogus", "files"}, false, true};
  EXPECT_EQ(Message(r),
            "Sam Carter from Tovrin (job J-42) is asking to connect to your computer.\n\n"
            "If you allow it, they will be able to:\n"
            "  \u2022 See your screen\n"
            "  \u2022 Send files to you and copy files from your PC\n"
            "\nYou can end the session at any time with End session in the Mirra Connect window.\n\n"
            "Only allow this if you are talking to Tovrin right now. If someone else asked you to run "
            "this, click No.\n\n"
            "Allow Tovrin to connect?");
}

TEST(Message, ReconnectLines) {
  // An empty job reference leaves out the "(job …)" part, and Elevated with Resume adds the
  // administrator line.
  Request elevated{"Sam", "", {"chat"}, true, true};
  EXPECT_TRUE(Message(elevated).starts_with(
      "Reconnect to Sam from Tovrin?\n\nMirra Connect is now running as administrator.\n\nIf you allow"));
  // Without Elevated, the reconnect question goes straight on to the permission list.
  Request plain{"Sam", "7", {"chat"}, true, false};
  EXPECT_TRUE(Message(plain).starts_with(
      "Reconnect to Sam from Tovrin (job 7)?\n\nIf you allow it, they will be able to:\n  \u2022 Chat"));
}

TEST(PermQuestion, WholeTexts) {
  EXPECT_EQ(PermQuestion("Sam", "record"),
            "Sam from Tovrin is asking to: record the session (kept for 90 days, then deleted).\n\n"
            "A red \"Recording\" label shows while it's on.\n\nAllow this?");
  EXPECT_EQ(PermQuestion("Sam", "elevate"),
            "Sam from Tovrin is asking to: work as administrator (restart in Safe Mode, admin programs)."
            "\n\nWindows will then ask you to confirm. Mirra Connect restarts itself as administrator and "
            "asks you to reconnect.\n\nAllow this?");
  EXPECT_EQ(PermQuestion("Sam", "terminal"),
            "Sam from Tovrin is asking to: run commands and diagnostic tools (every command is logged)."
            "\n\nAllow this?");
  // An unknown permission appears as its own name with the first letter lowered.
  EXPECT_EQ(PermQuestion("Sam", "Other"), "Sam from Tovrin is asking to: other.\n\nAllow this?");
}

TEST(Allowed, KeepsOnlyConnectTimePermissionsInOfferedOrder) {
  // "terminal" and "record" are dropped, and chat stays before view, as offered.
  EXPECT_EQ(Allowed({"chat", "terminal", "view", "record", "files"}),
            (std::vector<std::string>{"chat", "view", "files"}));
}

TEST(Terminal, RepliesTable) {
  struct {
    std::string input;
    bool allow;
  } cases[] = {
      {"yes\n", true},        {"  YES \n", true},
      {"y\n", true},          {"Y", true},  // end of input without line feed
      {"yesplease\n", false}, {"no\n", false},
      {"\n", false},          {"", false},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    Terminal t(in, out);
    auto a = t.Ask(base::Background(), Request{"Sam", "", {"view", "terminal", "chat"}});
    ASSERT_TRUE(a) << c.input;
    EXPECT_EQ(a->Allow, c.allow) << c.input;
    // "terminal" is offered but is not a connect-time permission, so an allow carries only view
    // and chat.
    EXPECT_EQ(a->Perms, c.allow ? std::vector<std::string>({"view", "chat"}) : std::vector<std::string>{});
    EXPECT_TRUE(out.str().starts_with("\nSam from Tovrin is asking"));
    EXPECT_TRUE(
        out.str().ends_with("Allow Tovrin to connect?\nType yes to allow, anything else to decline: "));
  }
}

// Input typed by the test: a reader blocks until a line is fed.
class FedBuf : public std::streambuf {
 public:
  void feed(const std::string& s) {
    std::lock_guard lock(mu_);
    pending_ += s;
    cv_.notify_all();
  }
  bool consumed() {
    std::lock_guard lock(mu_);
    return pending_.empty();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mu_);
    // Blocks until the test feeds something, like a console waiting for typing.
    cv_.wait(lock, [&] { return !pending_.empty(); });
    // Handing out one character per underflow keeps everything not yet read in pending_, so
    // consumed() reports exactly when the reader has taken every fed character. current_ keeps
    // that character alive for the get area.
    current_ = pending_.substr(0, 1);
    pending_.erase(0, 1);
    setg(current_.data(), current_.data(), current_.data() + 1);
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  std::string current_;
};

// Asks `r` and types `line` until the question has taken one: a line typed
// before the question is waiting answers nothing, and under load the
// question may start late.
base::Result<Answer> askTyping(Terminal& t, FedBuf& buf, const Request& r, const std::string& line) {
  auto answer = std::async(std::launch::async, [&] { return t.Ask(base::Background(), r); });
  // Feeds the line at most 100 times, 100 ms apart, about ten seconds in all, and stops as soon as
  // Ask returns.
  for (int tries = 0;
       tries < 100 && answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++tries)
    buf.feed(line);
  return answer.get();
}

TEST(Terminal, UnansweredQuestionLeavesItsReaderToTheNextOne) {
  FedBuf buf;
  std::istream in(&buf);
  std::ostringstream out;
  Terminal t(in, out);
  const Request r{"Sam", "", {"view"}};
  {
    SCOPED_TRACE("the line typed after a timed-out question answers the next one");
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20ms);
    // No input arrives within 20 ms, so the question fails with its context error and its reader
    // stays blocked.
    ASSERT_FALSE(t.Ask(ctx, r));
    // The next question reuses that blocked reader, which receives the typed "yes".
    auto a = askTyping(t, buf, r, "yes\n");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->Allow);
  }
  {
    SCOPED_TRACE("a line that came in between questions answers nothing");
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20ms);
    // The reader from the first block was joined after its answer, so this question starts a new
    // reader that then times out.
    ASSERT_FALSE(t.Ask(ctx, r));
    buf.feed("yes\n");
    while (!buf.consumed()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // the reader hands the line over
    // The new question finds the stale "yes", discards it and starts a fresh reader that gets
    // "no". Had the stale line been used, Allow would be true.
    auto a = askTyping(t, buf, r, "no\n");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->Allow);
  }
}

// An input that never delivers, like a console nobody types into.
class SilentBuf : public std::streambuf {
 protected:
  int_type underflow() override {
    std::unique_lock lock(mu_);
    // The predicate is always false, so every wakeup, spurious or not, goes back to waiting and
    // underflow never returns.
    cv_.wait(lock, [] { return false; });
    return traits_type::eof();
  }
  std::mutex mu_;
  std::condition_variable cv_;
};

TEST(Terminal, ContextEndReturnsItsErrorWithoutWaitingForInput) {
  // The reader stays blocked on this input for the rest of the process, so it
  // is never destroyed.
  static auto* in = new std::istream(new SilentBuf);
  std::ostringstream out;
  Terminal t(*in, out);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20ms);
  // Ask returns after the 20 ms deadline. At the end of the test the destructor finds the queue
  // empty and detaches the reader, which is still blocked on this stream.
  auto a = t.Ask(ctx, Request{"Sam", "", {"view"}});
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Is(base::ErrDeadlineExceeded));
}

}  // namespace
}  // namespace tovc::consent
