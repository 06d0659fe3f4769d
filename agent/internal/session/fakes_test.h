// Recording stand-ins for the session's collaborators (transport, front end,
// consent asker) and a harness that runs one session against the scripted
// broker.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/eventually_test.h"
#include "brokertest/brokertest.h"
#include "frontend/consent/consent.h"
#include "session/runner.h"
#include "session/session.h"

namespace tovc::session::testing {

using namespace std::chrono_literals;
using base::Json;

using base::testing::eventually;

// Records what the session asks of a peer transport. Tests steer it through plain flags
// (failStart, slowOffer, rejectAnswer), which must be set before the session gets the transport.
// The getters copy the recorded data under the mutex.
class recordingTransport : public Transport, public BitrateTarget {
 public:
  std::vector<std::optional<Candidate>> preOffer;  // gathered before Start returns

  base::Result<std::string> Start(const base::Ctx& ctx, const std::vector<ICEServer>& servers,
                                  OnCandidate cb) override {
    if (slowOffer) {  // an offer that takes until the context ends
      startBegun.TryPush({});
      ctx->Wait();
      return base::Fail(*ctx->Err());
    }
    // The lock stays held while the preOffer candidates go through the callback, so they are all
    // delivered before Start returns. With failStart they are still delivered before the failure.
    std::lock_guard lock(mu_);
    started = true;
    this->servers = servers;
    onCandidate_ = std::move(cb);
    for (const auto& c : preOffer) onCandidate_(c);
    if (failStart) return base::Fail("start failed");
    return std::string("offer-sdp");
  }
  base::Status SetAnswer(const std::string& sdp) override {
    std::lock_guard lock(mu_);
    answers.push_back(sdp);
    if (rejectAnswer) return base::Fail("answer rejected");
    return {};
  }
  base::Status AddCandidate(const Candidate& c) override {
    std::lock_guard lock(mu_);
    remote.push_back(c.Candidate);
    return {};
  }
  base::Status Send(std::string_view label, std::span<const std::uint8_t> data, bool text) override {
    std::lock_guard lock(mu_);
    sent.push_back({std::string(label), std::string(data.begin(), data.end()), text});
    return {};
  }
  base::Status SendScreen(std::span<const std::uint8_t>) override { return {}; }
  base::Status SendVideo(const base::Ctx&, std::span<const std::uint8_t>, std::chrono::nanoseconds) override {
    return {};
  }
  std::uint64_t Buffered() override { return 0; }
  std::uint64_t ChannelBuffered(std::string_view) override { return 7; }
  bool HasVideo() override { return false; }
  std::shared_ptr<Signal> KeyframeRequests() override { return keyframes_; }
  std::shared_ptr<Signal> ScreenOpen() override { return screenOpen_; }
  std::shared_ptr<base::Queue<ChannelMsg>> Incoming() override { return incoming; }
  std::shared_ptr<Signal> Done() override { return done; }
  // Close does not take mu_. It sets the atomic flag and closes done, so a session waiting on Done
  // sees the end.
  base::Status Close() override {
    closed = true;
    done->Close();
    return {};
  }
  int TargetBitrate() override { return bitrate; }

  // Gathers one more local candidate (as the stack's thread would).
  void gather(std::optional<Candidate> c) {
    // The callback is copied under the lock and called outside it, so a callback that calls back
    // into this transport does not block on mu_.
    OnCandidate cb;
    {
      std::lock_guard lock(mu_);
      cb = onCandidate_;
    }
    cb(std::move(c));
  }
  // The connection failed.
  void drop() { done->Close(); }
  // Messages the handler sent on `label`, decoded.
  std::vector<Json> sentOn(const std::string& label) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& s : sent) {
      // The third argument asks parse not to throw, so data that is not JSON does not abort the
      // test.
      if (s.label == label) out.push_back(Json::parse(s.data, nullptr, false));
    }
    return out;
  }
  std::vector<std::string> answersSeen() {
    std::lock_guard lock(mu_);
    return answers;
  }
  std::vector<std::string> remoteSeen() {
    std::lock_guard lock(mu_);
    return remote;
  }

  struct sentMsg {
    std::string label, data;
    bool text;
  };
  // started and closed are atomic because the session thread writes them while the test thread
  // polls them.
  std::atomic<bool> started{false};
  std::atomic<bool> closed{false};
  bool failStart = false;
  bool slowOffer = false;
  Signal startBegun{1};
  bool rejectAnswer = false;
  int bitrate = 0;
  std::vector<ICEServer> servers;
  // The session reads channel messages from this queue; tests push into it to act as the peer.
  std::shared_ptr<base::Queue<ChannelMsg>> incoming = std::make_shared<base::Queue<ChannelMsg>>(1024);
  std::shared_ptr<Signal> done = std::make_shared<Signal>(1);

 private:
  std::mutex mu_;
  OnCandidate onCandidate_;
  std::vector<std::string> answers, remote;
  std::vector<sentMsg> sent;
  std::shared_ptr<Signal> keyframes_ = std::make_shared<Signal>(1);
  std::shared_ptr<Signal> screenOpen_ = std::make_shared<Signal>(1);
};

// Makes recording transports and keeps every one it made.
struct transports {
  // factory's lambda captures this, so the struct must outlive every session that uses the
  // factory.
  std::mutex mu;
  std::vector<std::shared_ptr<recordingTransport>> made;
  std::function<void(recordingTransport&)> setup;

  NewTransportFunc factory() {
    return [this]() -> base::Result<std::shared_ptr<Transport>> {
      auto t = std::make_shared<recordingTransport>();
      // setup runs before the transport is recorded or returned, so flags it sets are in place
      // before the session sees the transport.
      if (setup) setup(*t);
      std::lock_guard lock(mu);
      made.push_back(t);
      return t;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return made.size();
  }
  // Returns null for an index not yet made, so tests can poll for a later transport.
  std::shared_ptr<recordingTransport> at(std::size_t i) {
    std::lock_guard lock(mu);
    return i < made.size() ? made[i] : nullptr;
  }
};

// Records each front-end call as a string in its own list under one mutex; get and saw read
// copies, so tests can check while the session runs.
class fakeUI : public BaseUI, public QuestionOpener {
 public:
  void Status(const std::string& text) override { push(statuses, text); }
  void Activity(const std::string& text) override { push(activities, text); }
  void Chat(const std::string& from, const std::string& text) override { push(chats, from + ": " + text); }
  void Recording(bool on) override { push(recordings, on ? "on" : "off"); }
  void SharingPaused(bool on) override { push(pauses, on ? "paused" : "running"); }
  // Formatted as the tech name, a colon, then each permission after a space; for example tech "t"
  // with view and chat gives "t: view chat".
  void Connected(const std::string& tech, const std::vector<std::string>& perms) override {
    std::string s = tech + ":";
    for (const auto& p : perms) s += " " + p;
    push(connects, s);
  }
  // Keeps the last readiness it was given; a set readyErr makes the call fail with that error.
  base::Status EnsureReady(const base::Ctx&, const Readiness& r) override {
    readiness = r;
    if (readyErr) return base::Fail(*readyErr);
    return {};
  }
  std::shared_ptr<base::Queue<UIEvent>> Events() override { return events; }
  base::Result<bool> AskPerm(const base::Ctx& ctx, const std::string& tech,
                             const std::string& perm) override {
    push(asked, tech + ":" + perm);
    // With holdAnswers the call blocks until its context ends and then still returns allowPerms.
    if (holdAnswers) ctx->Wait();
    return allowPerms;
  }
  bool Confirm(const base::Ctx&, const std::string& title, const std::string& question) override {
    push(confirms, title + "|" + question);
    return confirm;
  }
  bool QuestionOpen() override { return false; }

  // Takes one of the public lists by reference and returns a copy made under the lock.
  std::vector<std::string> get(std::vector<std::string>& v) {
    std::lock_guard lock(mu);
    return v;
  }
  bool saw(std::vector<std::string>& v, const std::string& text) {
    auto all = get(v);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  std::vector<std::string> statuses, activities, chats, recordings, pauses, connects, asked, confirms;
  std::shared_ptr<base::Queue<UIEvent>> events = std::make_shared<base::Queue<UIEvent>>(16);
  std::optional<Readiness> readiness;
  std::optional<base::Error> readyErr;
  std::atomic<bool> allowPerms{true};
  std::atomic<bool> holdAnswers{false};
  std::atomic<bool> confirm{true};

 private:
  void push(std::vector<std::string>& v, const std::string& s) {
    std::lock_guard lock(mu);
    v.push_back(s);
  }
  std::mutex mu;
};

// Answers consent as told; with `hold`, only when released or cancelled.
class fakeAsker : public consent::Asker {
 public:
  // Records the request and signals asked. The capacity-1 queue keeps one signal, and TryPush
  // drops any further signal until it is popped. With hold set, Ask waits for a release and fails
  // with the wait's error if the context ends first. With no preset answer it accepts every
  // requested permission.
  base::Result<consent::Answer> Ask(const base::Ctx& ctx, const consent::Request& r) override {
    {
      std::lock_guard lock(mu_);
      requests.push_back(r);
    }
    asked.TryPush({});
    if (hold) {
      auto got = release.Pop(ctx);
      if (!got) return base::Fail(got.error());
    }
    if (err) return base::Fail(*err);
    return answer ? *answer : consent::Answer{true, r.Perms};
  }
  // Requires at least one recorded request; back() on an empty vector is undefined.
  consent::Request last() {
    std::lock_guard lock(mu_);
    return requests.back();
  }

  std::optional<consent::Answer> answer;
  std::optional<base::Error> err;
  bool hold = false;
  base::Queue<std::monostate> asked{1};
  base::Queue<std::monostate> release{1};

 private:
  std::mutex mu_;
  std::vector<consent::Request> requests;
};

// A platform whose operations are recorded and succeed unless told.
struct recordingPlatform {
  std::mutex mu;
  std::vector<std::string> calls;
  std::optional<base::Error> restartErr;
  std::chrono::milliseconds prepareDelay{0};  // how long PrepareResume takes

  void add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return calls;
  }
  // The lambdas capture this, so the recordingPlatform must outlive any session using the returned
  // Platform. Calls are recorded as text such as "prepare <mode> <ticket>".
  Platform platform() {
    Platform p;
    p.PrepareResume = [this](const std::string& t, const std::string& mode) -> base::Status {
      // The sleep comes before the record, so with prepareDelay set the call shows up only after
      // the delay.
      std::this_thread::sleep_for(prepareDelay);
      add("prepare " + mode + " " + t);
      return {};
    };
    p.CancelResume = [this](const std::string& mode) { add("cancel " + mode); };
    p.Restart = [this]() -> base::Status {
      add("restart");
      if (restartErr) return base::Fail(*restartErr);
      return {};
    };
    p.RelaunchElevated = [this](const std::string& t) -> base::Status {
      add("relaunch " + t);
      return {};
    };
    return p;
  }
};

// One session against the scripted broker: Run on a thread of its own.
class harness {
 public:
  // Starts a scripted broker and points the config at it with code "123456" and the signer's
  // trusted keys. The front end, asker and transport factory are the fakes held below, and each
  // timeout is 5s.
  harness() {
    auto b = brokertest::Broker::Start();
    EXPECT_TRUE(b.has_value());
    broker = std::move(*b);
    std::tie(ctx, cancel) = base::WithCancel(base::Background());
    cfg.BrokerURL = broker->URL();
    cfg.Code = "123456";
    cfg.Version = "0.4.0-test";
    cfg.OS = "linux";
    cfg.TrustedKeys = brokertest::Signer().Trusted();
    cfg.Consent = asker;
    cfg.Notify = ui;
    cfg.NewTransport = peers.factory();
    t.dial = 5s;
    t.reply = 5s;
    t.reconnect = 5s;
    t.permAsk = 5s;
    t.resume = 5s;
  }
  ~harness() {
    // Cancelling first makes Run return, so the join cannot hang when a test ends early.
    cancel();
    if (thread.joinable()) thread.join();
  }

  // Starts Run and accepts its connection, reading hello and join.
  void start() {
    // The thread writes result; finish reads it only after the join.
    thread = std::thread([this] { result = runWith(ctx, cfg, t); });
    // Waits for the agent's connection and reads its hello. The join message is left for the
    // caller, which answers it with JoinOK or in some other way.
    auto a = broker->Accept();
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    agent = std::move(*a);
    ASSERT_TRUE(agent->ReadHello().has_value());
  }
  // start, join.ok with `g`, and the signed consent decision.
  Json joinAndConsent(brokertest::GrantSpec g = {}) {
    start();
    EXPECT_TRUE(agent->JoinOK(g).has_value());
    auto c = agent->Expect("agent.consent");
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Text());
    if (!c) return Json();
    EXPECT_TRUE(agent->VerifyConsent(*c).has_value());
    return *c;
  }
  // Sends "ice" and returns the transport it started.
  std::shared_ptr<recordingTransport> startPeer(std::size_t index = 0) {
    // index chooses which transport the factory made. Later peers after a reconnect are index 1
    // and up.
    EXPECT_TRUE(agent->Send({{"t", "ice"}, {"iceServers", Json::array()}}).has_value());
    EXPECT_TRUE(agent->Expect("rtc.offer").has_value());
    return peers.at(index);
  }
  base::Status finish() {
    if (thread.joinable()) thread.join();
    return result;
  }
  // Waits for the agent's close frame, which must be 1000 "bye".
  void expectBye() {
    auto c = agent->WaitClose();
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(c->first, 1000);
    EXPECT_EQ(c->second, "bye");
  }

  std::unique_ptr<brokertest::Broker> broker;
  std::unique_ptr<brokertest::Agent> agent;
  std::shared_ptr<fakeUI> ui = std::make_shared<fakeUI>();
  std::shared_ptr<fakeAsker> asker = std::make_shared<fakeAsker>();
  transports peers;
  Config cfg;
  Timeouts t;
  base::Ctx ctx;
  base::CancelFunc cancel;
  base::Status result;
  std::thread thread;
};

}  // namespace tovc::session::testing
