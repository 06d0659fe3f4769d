/*
 * Exercises windowTitle, plainWanted and runWindow. runWindow is driven through the page bridge
 * with a host that records every script, and through a native-style window that records its calls.
 * scriptedSessions lets each test decide every session's outcome: a run posts its config and
 * context on runs, then blocks until the test pushes an outcome or the context ends. The tests
 * check the order of screens, how codes, tickets and resume flow into runs, and when runWindow
 * closes the window or waits for the customer.
 */
#include "frontend/window/gui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "session/errors.h"

namespace tovc {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

const std::string hint = "Only use Mirra Connect while you are talking to Tovrin.";

TEST(WindowTitle, MarksDevelopmentBuilds) {
  EXPECT_EQ(windowTitle(""), "Mirra Connect — Tovrin");
  EXPECT_EQ(windowTitle("Development build"), "Mirra Connect — Tovrin (DEVELOPMENT BUILD)");
}

TEST(PlainWindow, OnlyExactlyOne) {
  EXPECT_TRUE(plainWanted("1"));
  // Surrounding spaces, a leading zero and other truthy words are all rejected. Null stands for an
  // unset variable.
  for (const char* v : {"true", "0", "", " 1", "1 ", "yes", "01"}) EXPECT_FALSE(plainWanted(v)) << v;
  EXPECT_FALSE(plainWanted(nullptr));
}

// A page window whose closing the test controls, as the window thread would.
class pageHost : public appui::Host {
 public:
  void Alert(const std::string& title, const std::string& text) override {
    add("alert " + title + "|" + text);
  }
  void Eval(const std::string& script) override { add(script); }
  std::string PickFile() override { return ""; }
  void Quit() override {
    add("quit");
    // The window thread reports the closed window after its loop ends.
    if (app) closer = std::jthread([a = app] { a->Closed(); });
  }
  void SetTopmost(bool) override {}

  // Waits until `count` recorded calls contain `part`.
  bool waitFor(const std::string& part, long count = 1) {
    std::unique_lock lock(mu);
    // Counts recorded calls that contain `part`. A count of 2 waits for a repeated message, and
    // the wait gives up with false after 10 s.
    return cv.wait_for(lock, 10s, [&] {
      return std::count_if(calls.begin(), calls.end(),
                           [&](const std::string& c) { return c.find(part) != std::string::npos; }) >= count;
    });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return calls;
  }
  // Set in SetUp; Quit reports the closing only once it is set.
  appui::App* app = nullptr;

 private:
  std::jthread closer;
  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
};

// A stand-in for the session: each run takes its outcome from the test.
class scriptedSessions {
 public:
  struct seen {
    session::Config cfg;
    base::Ctx ctx;
  };
  sessionRunner runner() {
    return [this](const base::Ctx& ctx, session::Config cfg) -> base::Status {
      runs.TryPush(seen{cfg, ctx});
      // A cancelled context (window closed or session ended) makes Pop fail, so the run returns
      // the context's error without needing an outcome.
      auto r = outcomes.Pop(ctx);
      if (!r) return base::Fail(*ctx->Err());
      return *r;
    };
  }
  base::Queue<seen> runs{8};
  base::Queue<base::Status> outcomes{8};
};

struct PageWindow : ::testing::Test {
  std::shared_ptr<pageHost> host = std::make_shared<pageHost>();
  std::shared_ptr<appui::App> app = appui::App::New(host);
  scriptedSessions sessions;
  std::future<int> running;

  void SetUp() override {
    host->app = app.get();
    app->Receive(R"({"t":"ready"})");
  }
  void start(bool autoJoin, session::Config cfg = {}) {
    // A fixed version makes the first script predictable. dev is passed as "", so there is no dev
    // notice and the default hint is used.
    cfg.Version = "0.4.0";
    running = std::async(std::launch::async, [this, autoJoin, cfg] {
      return runWindow(std::make_shared<windowOf<appui::App>>(app), app, autoJoin, cfg, sessions.runner(),
                       "");
    });
  }
  scriptedSessions::seen nextRun() {
    auto r = sessions.runs.Pop(base::Background(), base::Clock::now() + 10s);
    EXPECT_TRUE(r);
    // On a timeout the failure is recorded and an empty value lets the test go on to its later
    // checks.
    return r ? *r : scriptedSessions::seen{};
  }
  int finish() {
    EXPECT_EQ(running.wait_for(10s), std::future_status::ready);
    return running.get();
  }
};

// Builds the exact script that the page bridge hands to Eval for one JSON message.
std::string js(const std::string& json) { return "window.tov&&window.tov.recv(" + json + ")"; }

// An invalid join shows code entry with an error, a plain success shows the ended screen, a code
// sent from there starts another run, ending from the page cancels that run, and closing quits.
// runWindow returns 0.
TEST_F(PageWindow, WrongCodeShowsTheEntryAgainAndAnEndedSessionOffersAnotherCode) {
  start(false);
  ASSERT_TRUE(host->waitFor(R"("t":"code")"));
  app->Receive(R"({"t":"code","code":"111111"})");
  auto first = nextRun();
  EXPECT_EQ(first.cfg.Code, "111111");
  EXPECT_TRUE(first.cfg.Notify && first.cfg.Consent);
  sessions.outcomes.TryPush(base::Fail(session::NewJoinError("invalid")));
  ASSERT_TRUE(host->waitFor("wasn't recognised"));

  app->Receive(R"({"t":"code","code":"222222"})");
  EXPECT_EQ(nextRun().cfg.Code, "222222");
  sessions.outcomes.TryPush(base::Status{});  // the technician ended it
  ASSERT_TRUE(host->waitFor(R"("t":"ended")"));

  app->Receive(R"({"t":"code","code":"333333"})");  // "Enter another code" on the ended screen
  auto third = nextRun();
  EXPECT_EQ(third.cfg.Code, "333333");
  app->Receive(R"({"t":"end"})");  // the customer ends it from the page
  // The ended text is already recorded once from the second session, so this waits for a second
  // copy.
  ASSERT_TRUE(host->waitFor("Session ended. Tovrin can no longer see your screen.", 2));
  EXPECT_TRUE(third.ctx->Done());
  app->Receive(R"({"t":"close"})");
  EXPECT_EQ(finish(), 0);

  EXPECT_THAT(
      host->all(),
      ElementsAre(
          js(R"({"t":"version","text":"0.4.0"})"), js(R"({"t":"code"})"),
          js(R"({"error":"That code wasn't recognised. Please check it with your technician.","t":"code"})"),
          js(R"({"t":"ended","text":"Session ended. Tovrin can no longer see your screen."})"),
          js(R"({"t":"ended","text":"Session ended. Tovrin can no longer see your screen."})"), "quit"));
}

// The first auto-joined run keeps the ticket and resume flag. A code typed later clears both, and
// the screen sequence is wait, status, then the decline error.
TEST_F(PageWindow, AutoJoinConnectsAtOnceAndDeclineOffersAnotherCode) {
  session::Config cfg;
  cfg.Ticket = std::string(43, 'A');
  cfg.Resume = true;
  start(true, cfg);
  auto run = nextRun();
  EXPECT_EQ(run.cfg.Ticket, cfg.Ticket);
  EXPECT_TRUE(run.cfg.Resume);
  sessions.outcomes.TryPush(base::Fail(session::ErrDeclined));
  ASSERT_TRUE(host->waitFor("You declined"));
  app->Receive(R"({"t":"code","code":"444444"})");
  auto next = nextRun();
  EXPECT_EQ(next.cfg.Code, "444444");
  EXPECT_TRUE(next.cfg.Ticket.empty());
  EXPECT_FALSE(next.cfg.Resume);
  app->Closed();
  EXPECT_EQ(finish(), 0);
  auto calls = host->all();
  EXPECT_EQ(calls[1],
            js(R"({"t":"wait","text":"This only takes a moment.","title":"Connecting to Tovrin…"})"));
  EXPECT_EQ(calls[2], js(R"({"t":"status","text":"Connecting to Tovrin…"})"));
  EXPECT_EQ(calls[3], js(R"({"error":"You declined. Nothing was shared.","t":"code"})"));
}

// Closing mid-session cancels the run's context, and runWindow returns without any outcome being
// pushed.
TEST_F(PageWindow, ClosingTheWindowEndsTheSessionFirst) {
  start(false);
  app->Receive(R"({"t":"code","code":"123456"})");
  auto run = nextRun();
  app->Closed();
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(run.ctx->Done());
  EXPECT_EQ(sessions.outcomes.Size(), 0u);
}

// A wrapped ErrHandedOver still matches. runWindow gives the customer handOverClose (4 s) to
// close, then closes the window itself; 3900 ms leaves room for timer granularity.
TEST_F(PageWindow, HandOverClosesTheWindowAfterFourSeconds) {
  start(true);
  (void)nextRun();
  auto handedOver = base::Clock::now();
  sessions.outcomes.TryPush(base::Fail(base::Error::Wrap("relaunch: ", session::ErrHandedOver)));
  ASSERT_TRUE(host->waitFor("continuing as administrator"));
  EXPECT_FALSE(app->Done()->Closed());
  EXPECT_EQ(finish(), 0);
  EXPECT_GE(base::Clock::now() - handedOver, 3900ms);
  EXPECT_EQ(host->all().back(), "quit");
}

// A restart shows its ended screen but never closes the window. The 200 ms timeout shows runWindow
// is still waiting for the customer.
TEST_F(PageWindow, RestartEndsAndWaitsForTheCustomerToClose) {
  start(true);
  (void)nextRun();
  sessions.outcomes.TryPush(base::Fail(session::ErrRebooting));
  ASSERT_TRUE(host->waitFor("Your computer is restarting."));
  EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
  app->Closed();
  EXPECT_EQ(finish(), 0);
  EXPECT_THAT(host->all(), ::testing::Not(Contains("quit")));
}

// The native window's part of runWindow, through a window that records.
class nativeWindow : public window {
 public:
  void Activity(const std::string&) override {}
  base::Result<consent::Answer> Ask(const base::Ctx&, const consent::Request&) override {
    return consent::Answer{};
  }
  base::Result<bool> AskPerm(const base::Ctx&, const std::string&, const std::string&) override {
    return false;
  }
  void Chat(const std::string&, const std::string&) override {}
  void Close() override {
    add("close");
    done->Close();
  }
  std::shared_ptr<base::Queue<std::string>> Codes() override { return codes; }
  bool Confirm(const base::Ctx&, const std::string&, const std::string&) override { return false; }
  void Connected(const std::string&, const std::vector<std::string>&) override {}
  std::shared_ptr<base::Queue<bool>> Done() override { return done; }
  void Ended(const std::string& msg) override { add("ended " + msg); }
  base::Status EnsureReady(const base::Ctx&, const session::Readiness&) override { return {}; }
  // Returning null exercises runWindow without any event queue.
  std::shared_ptr<base::Queue<session::UIEvent>> Events() override { return nullptr; }
  void HideCodeEntry() override { add("hide"); }
  void Message(const std::string& title, const std::string& text) override {
    add("message " + title + "|" + text);
  }
  void OnEnd(std::function<void()>) override {}
  bool QuestionOpen() override { return false; }
  void Recording(bool) override {}
  void SharingPaused(bool) override {}
  void ShowCodeEntry(const std::string& msg) override { add("code " + msg); }
  void Status(const std::string& text) override { add("status " + text); }

  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::shared_ptr<base::Queue<std::string>> codes = std::make_shared<base::Queue<std::string>>(1);
  std::shared_ptr<base::Queue<bool>> done = std::make_shared<base::Queue<bool>>(1);

 private:
  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// With no page bridge, the dev text replaces the hint on the first code entry, and a success shows
// code entry with the ended message. A restart calls Ended, Message and Close; closing done lets
// runWindow return.
TEST(NativeWindow, EndedSessionShowsTheCodeEntryAndRestartClosesWithAMessage) {
  auto w = std::make_shared<nativeWindow>();
  scriptedSessions sessions;
  auto running = std::async(std::launch::async, [&] {
    return runWindow(w, nullptr, false, session::Config{}, sessions.runner(), "Development build");
  });
  w->codes->TryPush("123456");
  ASSERT_TRUE(sessions.runs.Pop(base::Background(), base::Clock::now() + 10s));
  sessions.outcomes.TryPush(base::Status{});
  // Push waits for room in the one-slot queue instead of dropping the code.
  w->codes->Push(base::Background(), "654321");
  ASSERT_TRUE(sessions.runs.Pop(base::Background(), base::Clock::now() + 10s));
  sessions.outcomes.TryPush(base::Fail(session::ErrRebooting));
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(running.get(), 0);
  const std::string restarting =
      "Your computer is restarting. Mirra Connect will reconnect after you sign in.";
  EXPECT_THAT(w->all(), ElementsAre("code Development build",
                                    "code Session ended. Tovrin can no longer see your screen.",
                                    "ended " + restarting, "message Mirra Connect|" + restarting, "close"));
}

}  // namespace
}  // namespace tovc
