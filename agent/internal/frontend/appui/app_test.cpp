/*
 * Tests for App, run against a recordingHost that logs each host call as a string, so assertions
 * compare the exact scripts and window calls the page would get. Each test gets a fresh host and
 * App from the fixture, and ready() plays the page's first ready message. Page messages are mostly
 * fed in through Receive on the test thread, so their effects can be checked at once. Post goes
 * through the inbox thread. Blocking questions are answered from a helper thread that first uses
 * waitFor to see the question script arrive.
 */
#include "frontend/appui/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "notices/notices.h"

namespace tovc::appui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds a thread until opened. (Not std::latch: libstdc++ 12 for mingw can lose its wake-up.)
class gate {
 public:
  // Sets the flag under the lock and wakes every waiter; the flag stays set, so a wait that starts
  // after open returns at once.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    // The predicate form covers spurious wake-ups and a wait that begins after open has already
    // run.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A window that records what the bridge asks of it.
class recordingHost : public Host {
 public:
  // Recorded as "alert title|text" so one string holds both parts.
  void Alert(const std::string& title, const std::string& text) override {
    add("alert " + title + "|" + text);
  }
  // Records the script verbatim; expected values are built with js() so they match byte for byte.
  void Eval(const std::string& script) override { add(script); }
  // Records "pick" and returns pickResult; an empty result stands for a cancelled dialog.
  std::string PickFile() override {
    add("pick");
    return pickResult;
  }
  // Records the call before blocking on quitGate, so waitFor(1) shows the caller is already inside
  // Quit and held there.
  void Quit() override {
    add("quit");
    if (quitGate) quitGate->wait();
  }
  void SetTopmost(bool on) override { add(on ? "topmost on" : "topmost off"); }

  // Returns and clears the recorded calls, so each assertion sees only what happened since the
  // previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
  // Waits until `n` calls have been recorded since the last take.
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return calls.size() >= n; });
  }

  std::string pickResult;
  gate* quitGate = nullptr;

 private:
  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
    // Wakes waitFor so it re-checks the count after every added call.
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
};

// The exact script form App is expected to produce around each JSON message.
std::string js(const std::string& json) { return "window.tov&&window.tov.recv(" + json + ")"; }

struct fixture : ::testing::Test {
  std::shared_ptr<recordingHost> host = std::make_shared<recordingHost>();
  std::shared_ptr<App> app = App::New(host);

  // Sends the page's ready and throws away whatever it flushes or replays, so a test starts from
  // an empty record.
  void ready() {
    app->Receive(R"({"t":"ready"})");
    host->take();
  }
};

using Sending = fixture;

// Before the first ready nothing reaches the host. Ready flushes the queued messages in call
// order, and HideCodeEntry shows up as a "wait" message. Later updates go straight to Eval.
TEST_F(Sending, QueuedUntilTheFirstReadyThenStraightToThePage) {
  app->Version("0.4.0");
  app->HideCodeEntry();
  EXPECT_THAT(host->take(), IsEmpty());
  app->Receive(R"({"t":"ready"})");
  EXPECT_THAT(
      host->take(),
      ElementsAre(js(R"({"t":"version","text":"0.4.0"})"),
                  js(R"({"t":"wait","text":"This only takes a moment.","title":"Connecting to Tovrin…"})")));
  app->Status("Checking the code…");
  EXPECT_THAT(host->take(), ElementsAre(js(R"({"t":"status","text":"Checking the code…"})")));
}

// Four calls give five messages. A hint gives a bare code message, and a recognised error rides
// along as "error". The development notice becomes a dev message followed by a bare code message,
// and an empty text gives a bare code message.
TEST_F(Sending, CodeEntryTellsErrorsFromHintsAndDevelopmentNotices) {
  ready();
  app->ShowCodeEntry("Only use Mirra Connect while you are talking to Tovrin.");
  app->ShowCodeEntry("That code wasn't recognised. Please check it with your technician.");
  app->ShowCodeEntry("Development build — connects to the local test broker only.");
  app->ShowCodeEntry("");
  EXPECT_THAT(
      host->take(),
      ElementsAre(
          js(R"({"t":"code"})"),
          js(R"({"error":"That code wasn't recognised. Please check it with your technician.","t":"code"})"),
          js(R"({"t":"dev","text":"Development build — connects to the local test broker only."})"),
          js(R"({"t":"code"})"), js(R"({"t":"code"})")));
}

// JSON keys come out in sorted order and the newline stays escaped. Connected calls
// SetTopmost(true) before its live message, and Ended calls SetTopmost(false) before its ended
// message.
TEST_F(Sending, EveryPageUpdateAsOneWholeMessage) {
  ready();
  app->Connected("Sam", {"See your screen", "Chat with you"});
  app->Activity("Sam opened the command window.");
  app->Chat("Sam", "Hello\nthere");
  app->Recording(true);
  app->SharingPaused(false);
  app->DevNotice("dev");
  app->Ended("Session ended. Tovrin can no longer see your screen.");
  EXPECT_THAT(
      host->take(),
      ElementsAre("topmost on",
                  js(R"({"perms":["See your screen","Chat with you"],"t":"live","tech":"Sam"})"),
                  js(R"({"t":"activity","text":"Sam opened the command window."})"),
                  js(R"({"from":"Sam","t":"chat","text":"Hello\nthere"})"), js(R"({"on":true,"t":"rec"})"),
                  js(R"({"on":false,"t":"paused"})"), js(R"({"t":"dev","text":"dev"})"), "topmost off",
                  js(R"({"t":"ended","text":"Session ended. Tovrin can no longer see your screen."})")));
}

// SetTopmost is called only when the live state flips, so a reconnection while live adds no second
// "topmost on".
TEST_F(Sending, TopmostOnlyWhenLiveChanges) {
  ready();
  app->Connected("Sam", {});
  app->Connected("Sam", {});  // a reconnection
  app->ShowCodeEntry("");
  app->Ended("");
  auto calls = host->take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "topmost on"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "topmost off"), 1);
}

using PageMessages = fixture;

// Rejected codes: five digits, a letter, seven digits, an inner space, and a JSON number.
// Surrounding whitespace is trimmed. The one-slot Codes queue keeps the first valid code and drops
// the second.
TEST_F(PageMessages, CodesAreSixDigitsAfterTrimmingAndOneAtATime) {
  for (const char* bad : {R"({"t":"code","code":"12345"})", R"({"t":"code","code":"12a456"})",
                          R"({"t":"code","code":"1234567"})", R"({"t":"code","code":"123 456"})",
                          R"({"t":"code","code":123456})"}) {
    app->Receive(bad);
  }
  EXPECT_EQ(app->Codes()->Size(), 0u);
  app->Receive(R"({"t":"code","code":"  123456\n"})");
  app->Receive(R"({"t":"code","code":"654321"})");
  EXPECT_EQ(app->Codes()->TryPop(), "123456");
  EXPECT_EQ(app->Codes()->TryPop(), std::nullopt);
}

// 2000 ASCII bytes inside spaces are trimmed and kept. 2000 two-byte characters make 4000 bytes
// and are dropped, as is a whitespace-only line. Pause arrives as Pause 1 and resume as Pause -1.
TEST_F(PageMessages, ChatLinesAreTrimmedAndAtMost2000Bytes) {
  std::string ascii(2000, 'a');
  std::string accents;
  for (int i = 0; i < 2000; ++i) accents += "é";  // the page counts 2000 characters
  app->Receive(base::Dump({{"t", "chat"}, {"text", " " + ascii + " "}}));
  app->Receive(base::Dump({{"t", "chat"}, {"text", accents}}));
  app->Receive(R"({"t":"chat","text":"  \n "})");
  app->Receive(R"({"t":"pause"})");
  app->Receive(R"({"t":"resume"})");
  auto events = app->Events();
  EXPECT_EQ(events->TryPop()->Chat, ascii);
  EXPECT_EQ(events->TryPop()->Pause, 1);
  EXPECT_EQ(events->TryPop()->Pause, -1);
  EXPECT_EQ(events->TryPop(), std::nullopt);
}

TEST_F(PageMessages, EventsBeyondEightPendingAreDropped) {
  // Ten pauses against the eight-slot events queue leave eight; the rest are dropped without
  // blocking Receive.
  for (int i = 0; i < 10; ++i) app->Receive(R"({"t":"pause"})");
  EXPECT_EQ(app->Events()->Size(), 8u);
}

// The chosen path arrives as a SendFile event from another thread, so Pop waits up to 5 s.
TEST_F(PageMessages, FileDialogOnItsOwnThread) {
  host->pickResult = "/home/me/report.pdf";
  app->Receive(R"({"t":"file"})");
  auto ev = app->Events()->Pop(base::Background(), base::Clock::now() + 5s);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->SendFile, "/home/me/report.pdf");
  host->pickResult = "";
  app->Receive(R"({"t":"file"})");
  // Two "pick" calls prove the cancelled dialog ran. Its empty result then yields no event within
  // 100 ms.
  ASSERT_TRUE(host->waitFor(2));
  EXPECT_FALSE(app->Events()->Pop(base::Background(), base::Clock::now() + 100ms));
}

// An end before OnEnd is a no-op. Unknown types such as open-setting and toast are ignored. Close
// only calls Quit and does not run the end callback, so ends stays 1.
TEST_F(PageMessages, EndCloseAndIgnoredTypes) {
  int ends = 0;
  app->Receive(R"({"t":"end"})");  // no callback yet
  app->OnEnd([&] { ++ends; });
  app->Receive(R"({"t":"end"})");
  app->Receive(R"({"t":"open-setting","which":"screen"})");
  app->Receive(R"({"t":"toast","text":"x"})");
  app->Receive(R"({"t":"close"})");
  EXPECT_EQ(ends, 1);
  EXPECT_THAT(host->take(), ElementsAre("quit"));
}

// The notices are long: sent when the page asks, never kept for a reload.
TEST_F(PageMessages, LicencesAnsweredOnRequestAndNotReplayed) {
  ready();
  app->Receive(R"({"t":"licences"})");
  std::string want = base::Dump({{"t", "licences"}, {"text", std::string(notices::Text())}});
  // The reply carries the whole notices text from notices::Text().
  EXPECT_THAT(host->take(), ElementsAre(js(want)));
  app->Receive(R"({"t":"ready"})");
  // A reload replays nothing, because the licences reply is not remembered.
  EXPECT_THAT(host->take(), IsEmpty());
}

TEST_F(PageMessages, MalformedInputIsIgnored) {
  int ends = 0;
  app->OnEnd([&] { ++ends; });
  // Each input would end the session if it were accepted. The list covers non-JSON, a top-level
  // array, a truncated object, 50 levels of nesting, a body longer than maxPageMessage, two
  // objects, a string id, numeric perms, a numeric type, invalid UTF-8 and an empty string.
  std::string deep = R"({"t":"end","x":)" + std::string(50, '[') + std::string(50, ']') + "}";
  std::string huge = R"({"t":"end","text":")" + std::string(maxPageMessage, 'x') + R"("})";
  for (const std::string& raw :
       {std::string("not json"), std::string(R"(["t","end"])"), std::string(R"({"t":"end")"), deep, huge,
        std::string(R"({"t":"end"} {"t":"end"})"), std::string(R"({"t":"end","id":"seven"})"),
        std::string(R"({"t":"end","perms":[1,2]})"), std::string(R"({"t":5})"), std::string("\xff\xfe"),
        std::string("")}) {
    app->Receive(raw);
  }
  EXPECT_EQ(ends, 0);
  // Unknown extra keys are allowed, so this well-formed end does run the callback.
  app->Receive(R"({"t":"end","unknown":{"a":[1]}})");
  EXPECT_EQ(ends, 1);
}

TEST_F(PageMessages, InboxHoldsAtMost64Pending) {
  gate held;
  host->quitGate = &held;
  std::atomic<int> ends = 0;
  app->OnEnd([&] { ++ends; });
  // The close runs on the inbox thread, which then blocks in Quit on the gate, so the following
  // Posts pile up unhandled.
  app->Post(R"({"t":"close"})");
  EXPECT_TRUE(host->waitFor(1));  // the inbox thread is now held in Quit
  // 100 Posts while the inbox is held; only 64 fit in the queue and the other 36 are dropped.
  for (int i = 0; i < 100; ++i) app->Post(R"({"t":"end"})");
  held.open();
  auto until = base::Clock::now() + 5s;
  while (ends < 64 && base::Clock::now() < until) std::this_thread::sleep_for(5ms);
  // The extra wait after reaching 64 checks that no dropped message is handled late.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ends, 64);
}

using Questions = fixture;

// Offers four rights, so tests can see which ones the page is shown and which ones an answer may
// keep.
consent::Request request() {
  return {.TechName = "Sam Jones", .JobRef = "J-17", .Perms = {"view", "control", "terminal", "files"}};
}

// The page is shown view (locked), control and files, but not terminal. Its answer names terminal,
// files, view, clipboard and files again. The result keeps only shown ids, once each, in the order
// the page was shown them: view, files. The id is 1 because it is the App's first question.
TEST_F(Questions, ConsentGrantsViewFirstAndOnlyWhatWasOffered) {
  ready();
  std::thread page([&] {
    ASSERT_TRUE(host->waitFor(1));
    app->Receive(
        R"({"t":"consent","id":1,"allow":true,"perms":["terminal","files","view","clipboard","files"]})");
  });
  auto answer = app->Ask(base::Background(), request());
  page.join();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->Allow);
  EXPECT_THAT(answer->Perms, ElementsAre("view", "files"));
  EXPECT_THAT(
      host->take(),
      ElementsAre(js(
          R"({"elevated":false,"id":1,"job":"J-17","perms":[)"
          R"({"hint":"Needed for remote support","id":"view","label":"See your screen","locked":true},)"
          R"({"hint":"So they can fix things for you","id":"control","label":"Use your mouse and keyboard","locked":false},)"
          R"({"hint":"Saved in Downloads › Mirra Connect","id":"files","label":"Send files to you and copy files from your PC","locked":false}],)"
          R"("resume":false,"t":"consent","tech":"Sam Jones"})")));
  EXPECT_FALSE(app->QuestionOpen());
}

// Id 7 matches no open question and is ignored. The refusal for id 1 grants nothing even though it
// lists perms. The later allow for id 1 arrives after the question is gone and changes nothing.
TEST_F(Questions, RefusalGrantsNothingAndStaleAnswersAreIgnored) {
  ready();
  std::thread page([&] {
    ASSERT_TRUE(host->waitFor(1));
    app->Receive(R"({"t":"consent","id":7,"allow":true,"perms":["view"]})");
    app->Receive(R"({"t":"consent","id":1,"allow":false,"perms":["view","files"]})");
    app->Receive(R"({"t":"consent","id":1,"allow":true,"perms":["view"]})");
  });
  auto answer = app->Ask(base::Background(), request());
  page.join();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->Allow);
  EXPECT_THAT(answer->Perms, IsEmpty());
}

// Closed while Ask waits ends it with a successful refusal, not an error. The second Closed does
// nothing, so the end callback runs once and Done is closed.
TEST_F(Questions, ClosingTheWindowRefusesConsentWithoutError) {
  int ends = 0;
  app->OnEnd([&] { ++ends; });
  std::thread closer([&] {
    while (!app->QuestionOpen()) std::this_thread::sleep_for(1ms);
    app->Closed();
    app->Closed();
  });
  auto answer = app->Ask(base::Background(), request());
  closer.join();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->Allow);
  EXPECT_FALSE(app->QuestionOpen());
  EXPECT_TRUE(app->Done()->Closed());
  EXPECT_EQ(ends, 1);
}

// When the caller's context runs out, Ask returns that context's error and removes the question.
TEST_F(Questions, ConsentContextEndReturnsItsError) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 50ms);
  auto answer = app->Ask(ctx, request());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(base::ErrDeadlineExceeded));
  EXPECT_FALSE(app->QuestionOpen());
}

// The question script appears once the question is registered, so QuestionOpen is already true
// when the page answers id 1.
TEST_F(Questions, PermissionQuestionAnsweredAndWithdrawn) {
  ready();
  std::thread page([&] {
    ASSERT_TRUE(host->waitFor(1));
    EXPECT_TRUE(app->QuestionOpen());
    app->Receive(R"({"t":"ask","id":1,"yes":true})");
  });
  auto yes = app->AskPerm(base::Background(), "Sam", "record");
  page.join();
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  EXPECT_THAT(host->take(), ElementsAre(js(R"({"icon":"record","id":1,"no":"Don't allow","t":"ask","text":)" +
                                           base::Dump(consent::PermQuestion("Sam", "record")) +
                                           R"(,"title":"Sam is asking for permission","yes":"Allow"})")));

  auto [ctx, cancel] = base::WithTimeout(base::Background(), 50ms);
  // The 50 ms deadline ends Confirm with false and sends askCancel with the same id 2, so the page
  // can withdraw the question.
  EXPECT_FALSE(app->Confirm(ctx, "Restart computer", "Restart now?"));
  EXPECT_THAT(
      host->take(),
      ElementsAre(
          js(R"({"icon":"restart","id":2,"no":"No","t":"ask","text":"Restart now?","title":"Restart computer","yes":"Yes"})"),
          js(R"({"id":2,"t":"askCancel"})")));
  EXPECT_FALSE(app->QuestionOpen());
}

// The page's own end question has no id: yes marks a question open and no clears it.
TEST_F(Questions, PagesOwnEndQuestionHoldsInputBack) {
  app->Receive(R"({"t":"confirm","yes":true})");
  EXPECT_TRUE(app->QuestionOpen());
  app->Receive(R"({"t":"confirm","yes":false})");
  EXPECT_FALSE(app->QuestionOpen());
}

using Reload = fixture;

// The record before the reload is topmost on, live, activity, chat, ask id 1, then the confirm as
// ask id 2. The replay sends version and dev first. Then come live, activity and chat, and only
// question 2, since question 1 was answered. SetTopmost is not replayed because it is not a
// script.
TEST_F(Reload, BringsBackTheScreenItsLinesAndOnlyOpenQuestions) {
  app->Version("0.4.0");
  app->DevNotice("Development build");
  ready();
  app->Connected("Sam", {"See your screen"});
  app->Activity("Sam sent you a file.");
  app->Chat("Sam", "hi");
  std::atomic<bool> answered = false;
  std::thread first([&] {
    (void)app->AskPerm(base::Background(), "Sam", "record");
    answered = true;
  });
  ASSERT_TRUE(host->waitFor(5));
  app->Receive(R"({"t":"ask","id":1,"yes":false})");
  first.join();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread second([&, ctx = ctx] { (void)app->Confirm(ctx, "Restart computer", "Restart now?"); });
  ASSERT_TRUE(host->waitFor(6));
  app->Receive(R"({"t":"confirm","yes":true})");
  auto before = host->take();

  app->Receive(R"({"t":"ready"})");
  auto replayed = host->take();
  ASSERT_EQ(replayed.size(), 6u);
  EXPECT_EQ(replayed[0], js(R"({"t":"version","text":"0.4.0"})"));
  EXPECT_EQ(replayed[1], js(R"({"t":"dev","text":"Development build"})"));
  EXPECT_EQ(replayed[2], before[1]);  // live
  EXPECT_EQ(replayed[3], before[2]);  // activity
  EXPECT_EQ(replayed[4], before[3]);  // chat
  EXPECT_EQ(replayed[5], before[5]);  // the open question, not the answered one
  // The reload also clears the page's own confirmation, so once question 2 is cancelled nothing is
  // open.
  EXPECT_TRUE(app->QuestionOpen());   // the question is still open…
  cancel();
  second.join();
  EXPECT_FALSE(app->QuestionOpen());  // …and the page's own confirmation was reset by the reload
}

TEST_F(Reload, LongHistoryKeepsItsScreenAndTheLast200) {
  ready();
  app->Connected("Sam", {});
  for (int i = 0; i < 300; ++i) app->Activity("line " + std::to_string(i));  // the 300th entry cuts
  host->take();
  app->Receive(R"({"t":"ready"})");
  auto replayed = host->take();
  ASSERT_EQ(replayed.size(), 202u);
  EXPECT_EQ(replayed[0], js(R"({"perms":[],"t":"live","tech":"Sam"})"));
  EXPECT_EQ(replayed[1], js(R"({"t":"activity","text":"line 99"})"));
  EXPECT_EQ(replayed[200], js(R"({"t":"activity","text":"line 298"})"));
  EXPECT_EQ(replayed[201], js(R"({"t":"activity","text":"line 299"})"));

  // Ended starts a new screen, so the next reload replays only the ended message.
  app->Ended("bye");  // a new screen starts a new history
  host->take();
  app->Receive(R"({"t":"ready"})");
  EXPECT_THAT(host->take(), ElementsAre(js(R"({"t":"ended","text":"bye"})")));
}

using Readiness = fixture;

// When every right is already granted, the call returns success without sending a setup script.
TEST_F(Readiness, GrantedEverywhereReturnsAtOnceWithoutAMessage) {
  ready();
  EXPECT_TRUE(app->EnsureReady(base::Background(), {.Screen = true, .Control = true}));
  EXPECT_THAT(host->take(), IsEmpty());
}

// Screen passes at once. Control's counter reaches 1 while the setup message is built and 2 and 3
// on the first two ticks. It passes on the third tick, giving 1 + 3 × 2 step messages before
// setup-done. With slowAfter at zero, control is marked slow on every unfinished step, while a
// finished step reports slow false.
TEST_F(Readiness, SetupStepsUntilGrantedThenDone) {
  ready();
  std::atomic<int> checks = 0;
  std::vector<readyStep> steps = {{"screen", [] { return true; }}, {"control", [&] { return ++checks > 3; }}};
  App::readyPace pace{.tick = 5ms, .slowAfter = 0ms, .giveUp = 5s};
  ASSERT_TRUE(app->ensureReady(base::Background(), steps, pace));
  auto calls = host->take();
  ASSERT_EQ(calls.size(), 1u + 3 * 2 + 1);
  EXPECT_EQ(calls[0],
            js(R"({"steps":[{"done":true,"id":"screen"},{"done":false,"id":"control"}],"t":"setup"})"));
  EXPECT_EQ(calls[1], js(R"({"done":true,"id":"screen","slow":false,"t":"setup-step"})"));
  EXPECT_EQ(calls[2], js(R"({"done":false,"id":"control","slow":true,"t":"setup-step"})"));
  EXPECT_EQ(calls[6], js(R"({"done":true,"id":"control","slow":false,"t":"setup-step"})"));
  EXPECT_EQ(calls[7], js(R"({"t":"setup-done"})"));
}

// No ready() here, so scripts stay queued; only the returned errors matter. A 50 ms giveUp returns
// ErrDeadlineExceeded, while an already cancelled context returns ErrCanceled. After Closed, a
// plain background context also returns ErrCanceled, because the call waits on the window's closed
// state as well.
TEST_F(Readiness, GivesUpOnDeadlineWindowCloseAndContextEnd) {
  std::vector<readyStep> never = {{"screen", [] { return false; }}};
  App::readyPace pace{.tick = 5ms, .slowAfter = 1s, .giveUp = 50ms};
  auto late = app->ensureReady(base::Background(), never, pace);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(base::ErrDeadlineExceeded));

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto ended = app->ensureReady(ctx, never, {.tick = 5ms});
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(base::ErrCanceled));

  app->Closed();
  auto closed = app->ensureReady(base::Background(), never, {.tick = 5ms});
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(base::ErrCanceled));
}

}  // namespace
}  // namespace tovc::appui
