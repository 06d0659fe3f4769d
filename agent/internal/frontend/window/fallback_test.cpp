// The front end moves from a lost page to the fall-back window while a
// session runs: the session carries on there, with its screen, its open
// question, its codes and events and its end.
#include "frontend/window/fallback.h"

#include <gtest/gtest.h>

#include <future>

namespace tovc {
namespace {

using namespace std::chrono_literals;

// A page whose scripts go nowhere: the page has crashed.
class deadPage : public appui::Host {
 public:
  void Alert(const std::string&, const std::string&) override {}
  void Eval(const std::string&) override {}
  std::string PickFile() override { return ""; }
  void Quit() override {}
  void SetTopmost(bool) override {}
};

// The fall-back window: records what it shows and answers every question
// with yes.
class fallback final : public window {
 public:
  void Activity(const std::string& t) override { add("activity " + t); }
  base::Result<consent::Answer> Ask(const base::Ctx&, const consent::Request&) override {
    add("consent");
    return consent::Answer{true, {"view"}};
  }
  base::Result<bool> AskPerm(const base::Ctx&, const std::string&, const std::string& perm) override {
    add("ask " + perm);
    return true;
  }
  void Chat(const std::string& from, const std::string& t) override { add("chat " + from + ": " + t); }
  void Close() override { done->Close(); }
  std::shared_ptr<base::Queue<std::string>> Codes() override { return codes; }
  bool Confirm(const base::Ctx&, const std::string&, const std::string&) override { return true; }
  void Connected(const std::string& tech, const std::vector<std::string>&) override { add("live " + tech); }
  std::shared_ptr<base::Queue<bool>> Done() override { return done; }
  void Ended(const std::string& msg) override { add("ended " + msg); }
  base::Status EnsureReady(const base::Ctx&, const session::Readiness&) override { return {}; }
  std::shared_ptr<base::Queue<session::UIEvent>> Events() override { return events; }
  void HideCodeEntry() override { add("wait"); }
  void Message(const std::string&, const std::string& t) override { add("message " + t); }
  void OnEnd(std::function<void()> f) override { onEnd = std::move(f); }
  bool QuestionOpen() override { return false; }
  void Recording(bool on) override { add(on ? "rec on" : "rec off"); }
  void SharingPaused(bool on) override { add(on ? "paused" : "resumed"); }
  void ShowCodeEntry(const std::string& msg) override { add("code " + msg); }
  void Status(const std::string& t) override { add("status " + t); }

  std::vector<std::string> shown() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::function<void()> onEnd;
  std::shared_ptr<base::Queue<std::string>> codes = std::make_shared<base::Queue<std::string>>(1);
  std::shared_ptr<base::Queue<session::UIEvent>> events = std::make_shared<base::Queue<session::UIEvent>>(8);
  std::shared_ptr<base::Queue<bool>> done = std::make_shared<base::Queue<bool>>(1);

 private:
  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

struct MovingWindow : ::testing::Test {
  std::shared_ptr<appui::App> app = appui::App::New(std::make_shared<deadPage>());
  std::shared_ptr<movingWindow> front = std::make_shared<movingWindow>();
  std::shared_ptr<fallback> next = std::make_shared<fallback>();
  base::Queue<base::Ctx> sessions{4};
  base::Queue<base::Status> outcomes{4};
  std::future<int> running;

  void SetUp() override {
    front->Begin(std::make_shared<windowOf<appui::App>>(app));
    app->Receive(R"({"t":"ready"})");
  }
  void TearDown() override {
    if (running.valid()) {
      next->Close();
      app->Closed();
      EXPECT_EQ(running.wait_for(10s), std::future_status::ready);
    }
  }
  // runWindow on `front`, joining at once; each session reports its context
  // and ends with the next outcome.
  void start() {
    running = std::async(std::launch::async, [this] {
      return runWindow(
          front, app, true, {},
          [this](const base::Ctx& ctx, session::Config cfg) -> base::Status {
            EXPECT_EQ(cfg.Notify, front);
            sessions.TryPush(ctx);
            auto r = outcomes.Pop(ctx);
            return r ? *r : base::Fail(*ctx->Err());
          },
          "");
    });
  }
  base::Ctx nextSession() {
    auto ctx = sessions.Pop(base::Background(), base::Clock::now() + 10s);
    EXPECT_TRUE(ctx);
    return ctx ? *ctx : base::Background();
  }
  // The page is lost: the host moves the front end, then the page's window
  // closes.
  void losePage() {
    front->MoveTo(next);
    app->Closed();
  }
};

TEST_F(MovingWindow, SessionCarriesOnInTheFallback) {
  start();
  base::Ctx session = nextSession();
  front->Connected("Alex", {"view"});
  front->Recording(true);
  front->SharingPaused(true);
  losePage();

  EXPECT_FALSE(session->Done());  // the page's closing didn't end it
  EXPECT_EQ(next->shown(), (std::vector<std::string>{"live Alex", "rec on", "paused"}));

  // What the customer does in the fall-back reaches the session.
  session::UIEvent chat;
  chat.Chat = "hello";
  ASSERT_TRUE(next->events->TryPush(chat));
  auto ev = front->Events()->Pop(base::Background(), base::Clock::now() + 10s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Chat, "hello");
  front->Chat("Alex", "thanks");
  EXPECT_EQ(next->shown().back(), "chat Alex: thanks");

  // Ending it there ends the session; another code from there starts one.
  ASSERT_TRUE(next->onEnd);
  next->onEnd();
  EXPECT_TRUE(session->Done());
  ASSERT_TRUE(next->codes->TryPush("123456"));
  base::Ctx second = nextSession();
  EXPECT_FALSE(second->Done());

  // Closing the fall-back closes the front end.
  next->Close();
  EXPECT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(running.get(), 0);
  EXPECT_TRUE(second->Done());
}

TEST_F(MovingWindow, QuestionOpenOnTheLostPageIsAskedAgain) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto answer = std::async(std::launch::async, [&] { return front->AskPerm(ctx, "Alex", "control"); });
  for (int i = 0; i < 200 && !app->QuestionOpen(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(app->QuestionOpen());
  losePage();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto allowed = answer.get();
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(*allowed);
  EXPECT_EQ(next->shown(), (std::vector<std::string>{"ask control"}));
  cancel();
}

TEST_F(MovingWindow, ScreenBeforeASessionIsShownAgain) {
  front->ShowCodeEntry("That code wasn't recognised.");
  losePage();
  EXPECT_EQ(next->shown(), (std::vector<std::string>{"code That code wasn't recognised."}));
  EXPECT_FALSE(front->Done()->Closed());
  next->Close();
  EXPECT_TRUE(
      front->Done()->Pop(base::Background(), base::Clock::now() + 10s).error().Is(base::ErrQueueClosed));
}

}  // namespace
}  // namespace tovc
