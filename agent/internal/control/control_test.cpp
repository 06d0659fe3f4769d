/*
 * Tests the control handler with a fake for every dependency. FakeInjector logs each input call as
 * a line of text, and FakeScreen offers two monitors and can hold a switch back. FakeLaser and
 * FakeClipboard keep what they were given, and the Recorder from testing.h collects what the
 * handler sends, chats and audits. Fixture fills Deps once and creates the handler lazily in H(),
 * so a test can change deps before its first message; after that, changes reach a handler only
 * when h is reset. Threaded results are awaited with Eventually or WaitFor. The clipboard tests
 * sleep 1600 ms, a little over two 700 ms ticks.
 */
#include "control/control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "control/msg.h"
#include "control/testing.h"

namespace tovc::control {
namespace {

using base::Json;
using testing::Bytes;
using testing::Eventually;
using testing::FakePerms;
using testing::FakeUI;
using testing::Recorder;

class FakeInjector : public input::Injector {
 public:
  // Guards calls, since ReleaseAll can arrive from Close as well as from the test thread.
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  base::Status Button(int b, bool down) override {
    add("button " + std::to_string(b) + (down ? " down" : " up"));
    return {};
  }
  base::Status Key(const std::string& code, bool down) override {
    add("key " + code + (down ? " down" : " up"));
    return {};
  }
  // std::to_string prints six decimals, so 0.5 is logged as "0.500000".
  base::Status Move(input::Rect r, double fx, double fy) override {
    add("move " + std::to_string(r.X) + "," + std::to_string(r.Y) + "," + std::to_string(r.W) + "," +
        std::to_string(r.H) + " " + std::to_string(fx) + " " + std::to_string(fy));
    return {};
  }
  void ReleaseAll() override { add("release"); }
  base::Status Text(const std::string& t) override {
    add("text " + t);
    return {};
  }
  base::Status Wheel(int dx, int dy) override {
    add("wheel " + std::to_string(dx) + " " + std::to_string(dy));
    return {};
  }
  // Returns the log and empties it, so each check sees only the calls made since the last one.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

// Two monitors; with `held`, Select waits (at most five seconds) until let go,
// as a source re-opening capture may.
class FakeScreen : public capture::MultiMonitor {
 public:
  // The fields are index, x, y, w, h and primary; monitor 1 sits to the right of monitor 0.
  const std::vector<capture::Monitor> mons{{0, 0, 0, 1920, 1080, true}, {1, 1920, 0, 1280, 1024, false}};
  std::atomic<int> cur{0};
  // With a capacity of one, a single TryPush lets one held Select go.
  base::Queue<std::monostate> letGo{1};
  std::atomic<bool> held{false};
  std::function<void()> onSelected;  // after a Select that waited

  capture::Monitor Current() override { return mons[cur]; }
  std::vector<capture::Monitor> Monitors() override { return mons; }
  base::Status Select(int i) override {
    if (held) {
      (void)letGo.Pop(base::Background(), base::Clock::now() + std::chrono::seconds(5));
      if (onSelected) onSelected();
    }
    // An index such as 7 fails and leaves cur unchanged.
    if (i < 0 || i >= int(mons.size())) return base::Fail("no such monitor");
    cur = i;
    return {};
  }
};

class FakeLaser : public Laser {
 public:
  std::vector<std::vector<control::Point>> marks;
  std::vector<control::Point> points;
  int clears = 0;
  void Clear() override { ++clears; }
  void Mark(const std::vector<control::Point>& pts) override { marks.push_back(pts); }
  void Point(double x, double y) override { points.push_back({x, y}); }
};

class FakeClipboard : public Clipboard {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  // Starts at 1, and each Set adds one; the handler takes the start value as already seen.
  std::uint32_t seq = 1;
  bool held = false;  // another program holds the clipboard: Set waits
  base::Result<std::string> Get() override {
    std::lock_guard lock(mu);
    return text;
  }
  std::uint32_t Seq() override {
    std::lock_guard lock(mu);
    return seq;
  }
  base::Status Set(const std::string& t) override {
    std::unique_lock lock(mu);
    // While held, Set blocks until Hold(false), as it would while another program holds the
    // clipboard.
    cv.wait(lock, [&] { return !held; });
    text = t;
    ++seq;
    return {};
  }
  void Hold(bool on) {
    {
      std::lock_guard lock(mu);
      held = on;
    }
    // Notified after unlocking, which wakes every waiting Set.
    cv.notify_all();
  }
  std::string Text() {
    std::lock_guard lock(mu);
    return text;
  }
};

class FakePower : public Power {
 public:
  base::Status Reboot(const base::Ctx&, const std::string& mode) override {
    // Always fails, with the mode in the text, so the restart failure notice can be checked.
    return base::Fail("the customer said no to " + mode);
  }
};

struct Fixture : ::testing::Test {
  Recorder rec;
  // Only control and chat are granted unless a test sets others.
  std::shared_ptr<FakePerms> perms = std::make_shared<FakePerms>(std::set<std::string>{"control", "chat"});
  std::shared_ptr<FakeInjector> inj = std::make_shared<FakeInjector>();
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeLaser> laser = std::make_shared<FakeLaser>();
  std::atomic<bool> isPaused{false}, isAsking{false};
  Deps deps;
  std::unique_ptr<Handler> h;

  Fixture() {
    deps.Perms = perms;
    deps.UI = std::make_shared<FakeUI>(rec);
    deps.Input = inj;
    deps.Screen = screen;
    deps.Laser = laser;
    deps.TechName = "Sam";
    deps.Paused = [this] { return isPaused.load(); };
    deps.Asking = [this] { return isAsking.load(); };
    // The recorder is attached to deps before any handler is made from them.
    rec.Attach(deps);
  }
  Handler& H() {
    // The handler is made on first use from deps as they are at that moment.
    if (!h) h = New(deps);
    return *h;
  }
  void Ctl(const std::string& s) { H().Handle("ctl", Bytes(s), true); }
  void Ptr(const std::string& s) { H().Handle("ptr", Bytes(s), true); }
};

// A JSON text of exactly `n` bytes: {"t":"quality","name":"auto","pad":"…"}.
std::string padded(std::string head, std::size_t n) {
  std::string s = head + ",\"pad\":\"";
  // The 2 leaves room for the closing quote and brace; n = 65536 gives exactly 65536 bytes.
  s += std::string(n - s.size() - 2, 'x');
  return s + "\"}";
}

TEST(CleanChat, RemovesControlsAndDirectionMarks) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"hello\r\nworld", "hello\nworld"},
      {"a\tb", "a\tb"},
      {"bell\x07!", "bell!"},
      {"\x7f\xc2\x80\xc2\x9fok", "ok"},
      {"\xe2\x80\xae"
       "evil\xe2\x80\xac \xe2\x81\xa6"
       "x\xe2\x81\xa9",
       "evil x"},
      {"\xe2\x80\x8bzero-width stays", "\xe2\x80\x8bzero-width stays"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanChat(c.in), c.want) << c.in;
  std::string longText(2500, 'a');
  // Of 2500 ASCII letters, 2000 are kept.
  EXPECT_EQ(cleanChat(longText).size(), 2000u);
  // Removed characters still count toward the 2000 looked at.
  EXPECT_EQ(cleanChat(std::string(1999, '\r') + "abc"), "a");
}

TEST(Clamp01, Table) {
  EXPECT_EQ(clamp01(-3), 0);
  EXPECT_EQ(clamp01(7), 1);
  EXPECT_EQ(clamp01(std::nan("")), 0);
  EXPECT_EQ(clamp01(0.25), 0.25);
}

TEST(DecodeCtl, StrictTypesAndLimits) {
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {R"({"t":"btn","b":1,"x":0.5,"y":0.5,"down":true})", true},
      {R"({"t":"btn","b":1.5})", false},
      {R"({"t":"btn","b":"1"})", false},
      {R"({"t":"btn","x":"0.5"})", false},
      {R"({"t":"btn","down":1})", false},
      {R"({"t":"btn","b":null,"unknown":[1,2]})", true},
      {R"({"t":5})", false},
      {R"({"t":"hello","features":["a",1]})", false},
      {R"({"t":"mark","pts":[[0,1],[0.5,0.5]]})", true},
      {R"({"t":"mark","pts":[[0,"1"]]})", false},
      {R"({"t":"mark","pts":{"x":1}})", false},
      {R"([1,2])", false},
      {R"({"t":"x"} {"t":"y"})", false},
      {"not json", false},
  };
  // Nulls and unknown keys are accepted, while wrong types, non-object roots and trailing values
  // are not.
  for (const auto& c : cases) EXPECT_EQ(decodeCtl(Bytes(c.in), kMaxCtlBytes).has_value(), c.ok) << c.in;
  auto m = decodeCtl(Bytes(R"({"t":"mark","pts":[[0.1,0.2],null]})"), kMaxCtlBytes);
  ASSERT_TRUE(m);
  // A null point decodes as (0,0).
  EXPECT_EQ(m->Pts, (std::vector<Point>{{0.1, 0.2}, {0, 0}}));
}

TEST_F(Fixture, PayloadLimitsOnCtlAndPtr) {
  // 65536 bytes fit kMaxCtlBytes; one byte more does not.
  std::string ctlOK = padded(R"({"t":"quality","name":"auto")", 65536);
  std::string ctlBig = padded(R"({"t":"quality","name":"auto")", 65537);
  ASSERT_EQ(ctlOK.size(), 65536u);
  std::vector<std::string> presets;
  deps.OnQuality = [&](const std::string& n) { presets.push_back(n); };
  Ctl(ctlOK);
  Ctl(ctlBig);
  EXPECT_EQ(presets, std::vector<std::string>{"auto"});
  // The oversized message counts one drop, and its preset is never applied.
  EXPECT_EQ(H().Dropped(), 1);

  // The pointer channel allows 256 bytes.
  std::string ptrOK = padded(R"({"t":"laser","x":0.5,"y":0.5)", 256);
  std::string ptrBig = padded(R"({"t":"laser","x":0.5,"y":0.5)", 257);
  Ptr(ptrOK);
  Ptr(ptrBig);
  EXPECT_EQ(laser->points.size(), 1u);
  EXPECT_EQ(H().Dropped(), 2);
  // Only the first refusal is sampled, with the ctl reason; the pointer refusal is count 2 and not
  // audited.
  EXPECT_EQ(rec.audits.at(0).second, (Json{{"what", "bad message"}, {"count", 1}}));
}

TEST_F(Fixture, BadTypesPressNothing) {
  // A fractional button and a string coordinate are both rejected at decoding.
  Ctl(R"({"t":"btn","b":1.5,"down":true})");
  Ctl(R"({"t":"btn","b":1,"x":"0.5","down":true})");
  EXPECT_TRUE(inj->Take().empty());
  EXPECT_EQ(H().Dropped(), 2);
}

TEST_F(Fixture, InputRequests) {
  // Only this press moves; the next press at (0,0) does not.
  Ctl(R"({"t":"btn","b":0,"x":0.5,"y":0.25,"down":true})");
  Ctl(R"({"t":"btn","b":2,"x":0,"y":0,"down":true})");
  Ctl(R"({"t":"key","code":"KeyA","down":true})");
  // An unknown code is skipped and not counted as a drop.
  Ctl(R"({"t":"key","code":"NotAKey","down":true})");
  Ctl(R"({"t":"type","text":"hi"})");
  Ctl(R"({"t":"wheel","dx":0,"dy":240})");
  // win_r expands into MetaLeft then KeyR, released in reverse order.
  Ctl(R"({"t":"combo","name":"win_r"})");
  Ctl(R"({"t":"release"})");
  std::vector<std::string> want = {
      "move 0,0,1920,1080 0.500000 0.250000",
      "button 0 down",
      "button 2 down",
      "key KeyA down",
      "text hi",
      "wheel 0 240",
      "key MetaLeft down",
      "key KeyR down",
      "key KeyR up",
      "key MetaLeft up",
      "release",
  };
  EXPECT_EQ(inj->Take(), want);
  EXPECT_EQ(H().Dropped(), 0);
}

TEST_F(Fixture, CtrlAltDelIsNeverInjected) {
  Ctl(R"({"t":"combo","name":"ctrl_alt_del"})");
  EXPECT_TRUE(inj->Take().empty());
  auto notices = rec.JSON("ctl");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["text"],
            "Ctrl+Alt+Del can't be sent from here. Use \"Task Manager\" or ask the customer to press it.");
}

TEST_F(Fixture, InputWithoutPermissionOrInjectorIsRefused) {
  // With no permissions, the key, the move and the laser point count one drop each.
  perms->Set({});
  Ctl(R"({"t":"key","code":"KeyA","down":true})");
  Ptr(R"({"t":"move","x":0.5,"y":0.5})");
  Ptr(R"({"t":"laser","x":0.5,"y":0.5})");
  EXPECT_TRUE(inj->Take().empty());
  EXPECT_EQ(H().Dropped(), 3);
}

TEST_F(Fixture, InputGateReleasesOncePerBlockedSpell) {
  // A question on screen starts a blocked spell.
  isAsking = true;
  Ctl(R"({"t":"key","code":"KeyA","down":true})");
  Ptr(R"({"t":"move","x":0.5,"y":0.5})");
  Ptr(R"({"t":"laser","x":0.2,"y":0.3})");  // laser points still show
  // One release for the whole spell, however many messages it blocks.
  EXPECT_EQ(inj->Take(), std::vector<std::string>{"release"});
  EXPECT_EQ(laser->points.size(), 1u);
  isAsking = false;
  // Allowed again, the move goes through and ends the spell.
  Ptr(R"({"t":"move","x":1,"y":1})");
  // The pause starts a new spell: one more release, and neither key is pressed.
  isPaused = true;
  Ctl(R"({"t":"key","code":"KeyA","down":true})");
  Ctl(R"({"t":"key","code":"KeyB","down":true})");
  std::vector<std::string> want = {"move 0,0,1920,1080 1.000000 1.000000", "release"};
  EXPECT_EQ(inj->Take(), want);
  // Blocked messages are never counted as drops.
  EXPECT_EQ(H().Dropped(), 0);
}

TEST_F(Fixture, PauseRules) {
  perms->Set({"control", "chat", "clipboard", "terminal", "files"});
  deps.Clipboard = std::make_shared<FakeClipboard>();
  auto files = std::make_shared<testing::FakeFiles>();
  deps.Files = files;
  deps.Shell = [](const base::Ctx&) { return std::optional<ShellCommand>(); };
  std::vector<std::string> presets;
  deps.OnQuality = [&](const std::string& n) { presets.push_back(n); };
  isPaused = true;
  // While paused, the pointer, term and unknown channels are ignored without drops; only the file
  // message passes.
  H().Handle("ptr", Bytes(R"({"t":"laser","x":0.5,"y":0.5})"), true);
  H().Handle("file", Bytes(R"({"t":"list","path":"/"})"), true);
  H().Handle("term", Bytes(R"({"t":"open"})"), true);
  H().Handle("nope", Bytes("{}"), true);
  EXPECT_EQ(H().Dropped(), 0);
  EXPECT_TRUE(laser->points.empty());
  EXPECT_EQ(files->messages, 1);  // file transfer keeps its own pause rules

  // Each of the three types is sent with no other field.
  for (const char* t : {"clip", "tool", "reboot"}) Ctl(std::string(R"({"t":")") + t + R"("})");
  auto sent = rec.JSON("ctl");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& j : sent)
    EXPECT_EQ(j, (Json{{"t", "notice"}, {"text", "The customer has paused sharing."}}));

  // A mark while paused is refused and counted, unlike the other paused requests.
  Ctl(R"({"t":"mark","pts":[[0,0],[1,1]]})");
  EXPECT_EQ(H().Dropped(), 1);
  EXPECT_TRUE(laser->marks.empty());

  Ctl(R"({"t":"chat","text":"still here"})");
  Ctl(R"({"t":"quality","name":"sharp"})");
  Ctl(R"({"t":"hello"})");
  Ctl(R"({"t":"monitor","i":1})");
  EXPECT_EQ(rec.chats.size(), 1u);
  EXPECT_EQ(presets, std::vector<std::string>{"sharp"});
  // Three notices plus two infos, one from hello and one from the monitor switch.
  EXPECT_TRUE(Eventually([&] { return rec.JSON("ctl").size() == 5; }));  // two info answers
  EXPECT_EQ(screen->cur, 1);
  EXPECT_EQ(H().Dropped(), 1);
}

TEST_F(Fixture, RefusalsAreSampledIntoTheAudit) {
  for (int i = 0; i < 200; ++i) Ctl(R"({"t":"nonsense"})");
  // Sampled at counts 1, 100 and 200.
  ASSERT_EQ(rec.audits.size(), 3u);
  EXPECT_EQ(rec.audits[0].second, (Json{{"what", "unknown message"}, {"count", 1}}));
  EXPECT_EQ(rec.audits[1].second["count"], 100);
  EXPECT_EQ(rec.audits[2].second["count"], 200);
  EXPECT_EQ(H().Dropped(), 200);
  // Refusals are never answered on ctl.
  EXPECT_TRUE(rec.JSON("ctl").empty());
}

TEST_F(Fixture, MarkLimitsAndClamping) {
  auto pts = [](int n) {
    std::string s = R"({"t":"mark","pts":[)";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + "[0.5,0.5]";
    return s + "]}";
  };
  Ctl(pts(1));
  // 1 and 2001 points are both out of range.
  Ctl(pts(2001));
  EXPECT_EQ(H().Dropped(), 2);
  Ctl(pts(2));
  Ctl(pts(2000));
  // Only two marks exist afterwards, so this one is refused rather than clamped.
  Ctl(R"({"t":"mark","pts":[[-3,7],[1e400,0.5]]})");
  ASSERT_EQ(laser->marks.size(), 2u);
  EXPECT_EQ(laser->marks[1].size(), 2000u);
  Ctl(R"({"t":"mark.clear"})");
  EXPECT_EQ(laser->clears, 1);
  Ptr(R"({"t":"laser","x":-3,"y":7})");
  // (-3,7) is pinned to (0,1).
  EXPECT_EQ(laser->points.back(), (Point{0, 1}));
}

TEST_F(Fixture, HelloPassesSixteenFeaturesAndAnswersInfo) {
  std::vector<std::string> got;
  deps.OnHello = [&](const std::vector<std::string>& f) { got = f; };
  deps.Info = {{"os", "linux"}, {"version", "0.4.0"}, {"elevated", false}};
  std::string feats;
  // Builds 20 feature names, f0 through f19.
  for (int i = 0; i < 20; ++i) feats += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\"";
  Ctl(R"({"t":"hello","features":[)" + feats + "]}");
  EXPECT_EQ(got.size(), 16u);
  // The first 16 are kept, so the last one is f15.
  EXPECT_EQ(got.back(), "f15");
  ASSERT_TRUE(Eventually([&] { return !rec.JSON("ctl").empty(); }));
  auto info = rec.JSON("ctl");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["t"], "info");
  EXPECT_EQ(info[0]["perms"], (Json{"chat", "control"}));
  EXPECT_EQ(info[0]["os"], "linux");
  EXPECT_EQ(info[0]["elevated"], false);
  EXPECT_EQ(info[0]["monitor"], 0);
  EXPECT_EQ(info[0]["monitors"][1],
            (Json{{"i", 1}, {"x", 1920}, {"y", 0}, {"w", 1280}, {"h", 1024}, {"primary", false}}));
  // Only Input and Laser are present among the optional deps; the three fixed features follow
  // them.
  EXPECT_EQ(info[0]["features"], (Json{"control", "laser", "pause", "quality", "pointer"}));
}

TEST_F(Fixture, InfoWithNothingGranted) {
  perms->Set({});
  // Screen is removed before H() makes the handler.
  deps.Screen = nullptr;
  H().PermsChanged();
  ASSERT_TRUE(Eventually([&] { return !rec.JSON("ctl").empty(); }));
  auto info = rec.JSON("ctl").at(0);
  EXPECT_TRUE(info["perms"].is_null());
  EXPECT_FALSE(info.contains("monitors"));
  EXPECT_FALSE(info.contains("monitor"));
}

TEST_F(Fixture, MonitorSwitch) {
  std::atomic<int> switched = 0;
  deps.OnMonitor = [&] { ++switched; };
  // A switch to 7 fails, yet an info still follows, with no audit and no OnMonitor call.
  Ctl(R"({"t":"monitor","i":7})");
  ASSERT_TRUE(Eventually([&] { return rec.JSON("ctl").size() == 1; }));
  EXPECT_EQ(switched, 0);
  EXPECT_TRUE(rec.audits.empty());
  EXPECT_EQ(rec.JSON("ctl").at(0)["monitor"], 0);
  Ctl(R"({"t":"monitor","i":1})");
  ASSERT_TRUE(Eventually([&] { return rec.JSON("ctl").size() == 2; }));
  EXPECT_EQ(switched, 1);
  EXPECT_EQ(rec.audits.at(0), (std::pair<std::string, Json>{"monitor", {{"monitor", 1}}}));
  EXPECT_EQ(rec.JSON("ctl").at(1)["monitor"], 1);
  // Moves follow the switched monitor.
  Ptr(R"({"t":"m","x":0,"y":0})");
  EXPECT_EQ(inj->Take(), std::vector<std::string>{"move 1920,0,1280,1024 0.000000 0.000000"});
}

// A slow switch holds up neither the receive thread nor the order of the
// answers: the info of a later hello still shows the switched monitor.
TEST_F(Fixture, SlowMonitorSwitchLeavesTheReceiveThreadFree) {
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard lock(mu);
    order.push_back(std::move(s));
  };
  screen->held = true;
  screen->onSelected = [&] { note("switched"); };
  Ctl(R"({"t":"monitor","i":1})");
  Ctl(R"({"t":"chat","text":"meanwhile"})");
  // Noted after Ctl returns; seeing it before "switched" shows the receive thread did not wait for
  // the switch.
  note("chat handled");
  Ctl(R"({"t":"hello"})");
  // Lets the held switch go.
  screen->letGo.TryPush({});
  // Both infos come after the switch, hello's included, because it was queued behind it.
  ASSERT_TRUE(Eventually([&] { return rec.JSON("ctl").size() == 2; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(order, (std::vector<std::string>{"chat handled", "switched"}));
  }
  EXPECT_EQ(rec.chats.size(), 1u);
  for (const auto& info : rec.JSON("ctl")) EXPECT_EQ(info["monitor"], 1);
}

TEST_F(Fixture, ChatBothWays) {
  // The escaped \r\n arrives as CR LF and is cleaned to "hi\nthere".
  Ctl("{\"t\":\"chat\",\"text\":\"hi\\r\\nthere\"}");
  // A lone CR cleans to nothing and shows nothing.
  Ctl(R"({"t":"chat","text":"\r"})");
  ASSERT_EQ(rec.chats.size(), 1u);
  EXPECT_EQ(rec.chats[0], (std::pair<std::string, std::string>{"Sam", "hi\nthere"}));
  H().CustomerChat("hello\x07");
  EXPECT_EQ(rec.JSON("ctl").at(0), (Json{{"t", "chat"}, {"text", "hello"}}));
  perms->Set({"control"});
  // Without chat, CustomerChat is silent and uncounted, while the technician's chat counts one
  // drop.
  H().CustomerChat("not sent");
  Ctl(R"({"t":"chat","text":"refused"})");
  EXPECT_EQ(rec.JSON("ctl").size(), 1u);
  EXPECT_EQ(H().Dropped(), 1);
}

TEST_F(Fixture, ClipboardToCustomerIsNotEchoed) {
  auto clip = std::make_shared<FakeClipboard>();
  deps.Clipboard = clip;
  perms->Set({"clipboard"});
  // The Set runs on the watcher thread, so the audit shows up later.
  Ctl(R"({"t":"clip","text":"héllo"})");
  ASSERT_TRUE(Eventually([&] { return !rec.AuditNames().empty(); }));
  EXPECT_EQ(clip->Text(), "héllo");
  // 5 is the number of code points, not bytes.
  EXPECT_EQ(rec.audits.at(0).second, (Json{{"direction", "to_customer"}, {"chars", 5}}));
  // Two ticks pass, and the text set for the customer is not sent back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_TRUE(rec.JSON("ctl").empty());
  // The customer copies something: it goes to the technician.
  clip->Set("from customer");
  auto msg = rec.WaitFor("ctl", "clip");
  EXPECT_EQ(msg, (Json{{"t", "clip"}, {"text", "from customer"}}));
  // Close joins the watcher, so the audit list is complete when checked.
  H().Close();
  EXPECT_EQ(rec.AuditNames(), (std::vector<std::string>{"clipboard", "clipboard"}));
}

TEST_F(Fixture, ClipboardChangesWhilePausedAreNeverSent) {
  auto clip = std::make_shared<FakeClipboard>();
  deps.Clipboard = clip;
  perms->Set({"clipboard"});
  // Made now, so the Seq baseline comes before the copy.
  H();
  isPaused = true;
  clip->Set("secret while paused");
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  isPaused = false;
  // Ticks after the pause see no change, so the copy made while paused stays unsent.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_TRUE(rec.JSON("ctl").empty());
  clip->Set("after the pause");
  EXPECT_EQ(rec.WaitFor("ctl", "clip")["text"], "after the pause");
  EXPECT_EQ(rec.JSON("ctl").size(), 1u);
}

TEST_F(Fixture, ClipboardCopiedWithoutThePermissionIsNotSentAtTheGrant) {
  auto clip = std::make_shared<FakeClipboard>();
  deps.Clipboard = clip;
  perms->Set({"control"});
  H();
  clip->Set("secret");
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  // The grant comes after a tick has already seen the copy.
  perms->Set({"control", "clipboard"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_TRUE(rec.JSON("ctl").empty());
  clip->Set("copied after the grant");
  EXPECT_EQ(rec.WaitFor("ctl", "clip")["text"], "copied after the grant");
  EXPECT_EQ(rec.JSON("ctl").size(), 1u);
}

TEST_F(Fixture, ClipboardTextsThatCantBeSentAreNeitherLostSilentlyNorAudited) {
  auto clip = std::make_shared<FakeClipboard>();
  deps.Clipboard = clip;
  perms->Set({"clipboard"});
  H();
  // Fits the clipboard limit, not one channel message.
  clip->Set(std::string(600 * 1024, 'c'));
  EXPECT_EQ(rec.WaitFor("ctl", "notice")["text"],
            "The customer copied a text that is too long to send from here.");
  {
    std::lock_guard lock(rec.mu);
    rec.failSends = true;  // no peer connection at the moment
  }
  clip->Set("copied while disconnected");
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  H().Close();
  EXPECT_TRUE(rec.AuditNames().empty());
  // No clip message is ever sent, and the failed send leaves no audit.
  for (const auto& j : rec.JSON("ctl")) EXPECT_NE(j["t"], "clip");
}

TEST_F(Fixture, ABusyClipboardDoesNotHoldUpOtherMessages) {
  auto clip = std::make_shared<FakeClipboard>();
  deps.Clipboard = clip;
  perms->Set({"clipboard", "chat"});
  // Holding makes the watcher's Set block.
  clip->Hold(true);
  Ctl(R"({"t":"clip","text":"waits"})");
  Ctl(R"({"t":"chat","text":"still heard"})");
  // The chat is handled while the Set is still waiting.
  EXPECT_EQ(rec.chats.size(), 1u);
  EXPECT_TRUE(rec.AuditNames().empty());
  clip->Hold(false);
  ASSERT_TRUE(Eventually([&] { return !rec.AuditNames().empty(); }));
  EXPECT_EQ(clip->Text(), "waits");
}

TEST_F(Fixture, RebootRefusalsAndFailures) {
  perms->Set({"control"});
  // With no Power, both requests count as drops, and a permission notice goes to the console.
  Ctl(R"({"t":"reboot","mode":"sideways"})");
  Ctl(R"({"t":"reboot","mode":"safe"})");
  EXPECT_EQ(H().Dropped(), 2);
  EXPECT_EQ(rec.JSON("ctl").at(0)["text"], "Restarting needs the customer's permission (elevate).");
  deps.Power = std::make_shared<FakePower>();
  // Reset, so the next H() builds a handler that has Power.
  h.reset();
  Ctl(R"({"t":"reboot","mode":"normal"})");
  EXPECT_EQ(rec.WaitFor("ctl", "notice")["text"], "Restarting needs the customer's permission (elevate).");
  // Close waits for the restart task, so its failure notice is recorded before the checks.
  H().Close();
  auto all = rec.JSON("ctl");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["text"], "Restart didn't happen: the customer said no to normal");
}

TEST_F(Fixture, UnknownChannelAndCloseReleasesInput) {
  // An unknown channel label counts one drop.
  H().Handle("video", Bytes("{}"), true);
  EXPECT_EQ(H().Dropped(), 1);
  H().Close();
  // Close releases any held input.
  EXPECT_EQ(inj->Take(), std::vector<std::string>{"release"});
  H().Close();  // idempotent
  EXPECT_TRUE(inj->Take().empty());
}

}  // namespace
}  // namespace tovc::control
