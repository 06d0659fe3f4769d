// Permissions asked for during the session, resume tickets, restarts and
// the relaunch as administrator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "session/fakes_test.h"
#include "session/os_test.h"

namespace tovc::session::testing {
namespace {

const std::string ticket43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9";

ChannelMsg ctl(const Json& m) {
  std::string s = base::Dump(m);
  return ChannelMsg{"ctl", base::Bytes(s.begin(), s.end()), true};
}

Json permReq(const std::string& p) { return {{"t", "perm.request"}, {"perm", p}}; }

// A session started from a ticket, elevated and able to hand over, with its
// peer up: what a restart needs.
auto restartableSession(harness& h) {
  h.cfg.Elevated = true;
  h.cfg.Resume = true;
  h.cfg.Code.clear();
  h.cfg.Ticket = ticket43;
  brokertest::GrantSpec g;
  g.Perms = {"view", "elevate"};
  h.joinAndConsent(g);
  return h.startPeer();
}

TEST(Perms, RequestsAnsweredWithoutAQuestion) {
  harness h;
  h.cfg.Shell = [](const base::Ctx&) { return std::optional<control::ShellCommand>(); };
  brokertest::GrantSpec g;
  g.Perms = {"view", "chat", "record"};
  h.joinAndConsent(g);
  ASSERT_TRUE(h.agent->Send(permReq("terminal")).has_value());  // not in the grant
  ASSERT_TRUE(h.agent->Send(permReq("chat")).has_value());      // already held
  auto a1 = h.agent->Expect("perm.answer");
  auto a2 = h.agent->Expect("perm.answer");
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(*a1, Json({{"t", "perm.answer"}, {"perm", "terminal"}, {"allow", false}}));
  EXPECT_EQ(*a2, Json({{"t", "perm.answer"}, {"perm", "chat"}, {"allow", true}}));
  EXPECT_TRUE(h.ui->get(h.ui->asked).empty());
}

TEST(Perms, OneQuestionPerPermissionAndOneAnswer) {
  harness h;
  h.ui->holdAnswers = true;
  h.t.permAsk = 300ms;  // the customer never answers: the limit ends the question
  h.ui->allowPerms = true;
  brokertest::GrantSpec g;
  g.Perms = {"view", "chat", "record"};
  h.joinAndConsent(g);
  auto tr = h.startPeer();
  ASSERT_TRUE(h.agent->Send(permReq("record")).has_value());
  ASSERT_TRUE(h.agent->Send(permReq("record")).has_value());
  auto a = h.agent->Expect("perm.answer");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, Json({{"t", "perm.answer"}, {"perm", "record"}, {"allow", true}}));
  EXPECT_EQ(h.ui->get(h.ui->asked), (std::vector<std::string>{"Sam Taylor:record"}));
  // The permission change reaches the console and the window.
  ASSERT_TRUE(eventually([&] { return !tr->sentOn("ctl").empty(); }));
  EXPECT_EQ(tr->sentOn("ctl").back()["perms"], Json({"chat", "record", "view"}));
  ASSERT_TRUE(eventually([&] { return h.ui->get(h.ui->connects).size() == 2; }));
  EXPECT_EQ(h.ui->get(h.ui->connects)[1],
            "Sam Taylor: Chat with you Record the session (kept for 90 days, then deleted) See your screen");
  ASSERT_TRUE(h.agent->Send(permReq("record")).has_value());  // now held
  auto again = h.agent->Expect("perm.answer");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["allow"], true);
  EXPECT_EQ(h.ui->get(h.ui->asked).size(), 1u);
}

TEST(Perms, UnsupportedOrRefusedIsFalse) {
  harness h;
  h.ui->allowPerms = false;
  brokertest::GrantSpec g;
  g.Perms = {"view", "terminal", "record"};
  h.joinAndConsent(g);
  ASSERT_TRUE(h.agent->Send(permReq("terminal")).has_value());  // no shell or tools: not asked
  ASSERT_TRUE(h.agent->Send(permReq("record")).has_value());    // asked, refused
  std::map<std::string, bool> got;
  for (int i = 0; i < 2; ++i) {
    auto a = h.agent->Expect("perm.answer");
    ASSERT_TRUE(a.has_value());
    got[(*a)["perm"]] = (*a)["allow"];
  }
  EXPECT_EQ(got, (std::map<std::string, bool>{{"record", false}, {"terminal", false}}));
  EXPECT_EQ(h.ui->get(h.ui->asked), (std::vector<std::string>{"Sam Taylor:record"}));
}

// Requests for a permission in the grant that this agent doesn't offer are
// answered at once, so the broker can repeat them as fast as it likes: each
// asker is joined when its answer is in, and the session keeps serving.
TEST(Perms, FloodOfRequestsKeepsTheThreadsBounded) {
  harness h;
  brokertest::GrantSpec g;
  g.Perms = {"view", "terminal"};  // no shell or tools here: "terminal" isn't offered
  h.joinAndConsent(g);
  // Once this is answered the session loop and its tasks are running.
  ASSERT_TRUE(h.agent->Send(permReq("files")).has_value());
  ASSERT_TRUE(h.agent->Expect("perm.answer").has_value());
  const std::int64_t before = threadCount();  // the reader below and one asker come on top
  ASSERT_GT(before, 0);
  std::atomic<std::int64_t> most{before};
  std::atomic<int> answers{0};
  std::thread reader([&] {
    for (;;) {
      auto m = h.agent->Read();
      if (!m) return;
      if ((*m)["t"] != "perm.answer") continue;
      if ((*m)["perm"] == "files") return;  // the last request's answer
      ++answers;
      if (answers % 500 == 0) most = std::max<std::int64_t>(most, threadCount());
    }
  });
  bool sent = true;
  for (int i = 0; i < 40000 && sent; ++i) {
    sent = h.agent->Send(permReq("terminal")).has_value();
    if (i % 500 == 0) most = std::max<std::int64_t>(most, threadCount());
  }
  // Not in the grant: answered at once, after all the others.
  sent = sent && h.agent->Send(permReq("files")).has_value();
  if (!sent) h.agent->Close();
  reader.join();
  ASSERT_TRUE(sent);
  EXPECT_GT(answers.load(), 0);
  EXPECT_LE(most.load(), before + 4);
  EXPECT_TRUE(h.ui->get(h.ui->asked).empty());
  ASSERT_TRUE(h.agent->Send({{"t", "shot.taken"}}).has_value());
  EXPECT_TRUE(eventually([&] { return !h.ui->get(h.ui->activities).empty(); }));
}

TEST(Handover, ElevateRelaunchesAndHandsOver) {
  harness h;
  recordingPlatform plat;
  h.cfg.Platform = plat.platform();
  brokertest::GrantSpec g;
  g.Perms = {"view", "elevate"};
  h.joinAndConsent(g);
  h.startPeer();
  ASSERT_TRUE(h.agent->Send(permReq("elevate")).has_value());
  auto req = h.agent->Expect("agent.resume");
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ((*req)["purpose"], "elevate");
  ASSERT_TRUE(h.agent->Send({{"t", "resume.ticket"}, {"ticket", ticket43}}).has_value());
  auto audit = h.agent->Expect("agent.audit");
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ((*audit)["event"], "elevated");
  auto ans = h.agent->Expect("perm.answer");
  ASSERT_TRUE(ans.has_value());
  EXPECT_EQ(*ans, Json({{"t", "perm.answer"}, {"perm", "elevate"}, {"allow", true}}));
  auto end = h.agent->Expect("session.end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["reason"], "elevating");
  h.expectBye();
  auto r = h.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrHandedOver));
  EXPECT_EQ(plat.seen(), (std::vector<std::string>{"relaunch " + ticket43}));
  EXPECT_TRUE(h.peers.at(0)->closed);
}

TEST(Handover, ElevateWhenAlreadyElevatedIsJustAdded) {
  harness h;
  h.cfg.Elevated = true;
  brokertest::GrantSpec g;
  g.Perms = {"view", "elevate"};
  h.joinAndConsent(g);
  ASSERT_TRUE(h.agent->Send(permReq("elevate")).has_value());
  auto ans = h.agent->Expect("perm.answer");
  ASSERT_TRUE(ans.has_value());
  EXPECT_EQ((*ans)["allow"], true);
}

// A ticket is written into a command line later: anything but 43 base64url
// characters fails the request.
TEST(Handover, BadTicketsAndResumeErrors) {
  struct row {
    Json reply;
    std::string notice;
  };
  std::vector<row> rows = {
      {{{"t", "resume.ticket"}, {"ticket", ticket43.substr(1)}}, "Tovrin couldn't set up the reconnect ()"},
      {{{"t", "resume.ticket"}, {"ticket", ticket43.substr(1) + "\""}},
       "Tovrin couldn't set up the reconnect ()"},
      {{{"t", "resume.ticket"}, {"ticket", ticket43.substr(1) + " "}},
       "Tovrin couldn't set up the reconnect ()"},
      {{{"t", "resume.error"}, {"code", "busy"}}, "Tovrin couldn't set up the reconnect (busy)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(base::Dump(r.reply));
    harness h;
    recordingPlatform plat;
    h.cfg.Platform = plat.platform();
    brokertest::GrantSpec g;
    g.Perms = {"view", "elevate"};
    h.joinAndConsent(g);
    auto tr = h.startPeer();
    // Without a pending request, tickets are ignored.
    ASSERT_TRUE(h.agent->Send({{"t", "resume.ticket"}, {"ticket", ticket43}}).has_value());
    ASSERT_TRUE(h.agent->Send(permReq("elevate")).has_value());
    ASSERT_TRUE(h.agent->Expect("agent.resume").has_value());
    ASSERT_TRUE(h.agent->Send(r.reply).has_value());
    auto ans = h.agent->Expect("perm.answer");
    ASSERT_TRUE(ans.has_value());
    EXPECT_EQ((*ans)["allow"], false);
    ASSERT_TRUE(eventually([&] { return !tr->sentOn("ctl").empty(); }));
    EXPECT_EQ(tr->sentOn("ctl")[0],
              Json({{"t", "notice"}, {"text", "Admin mode didn't start: " + r.notice}}));
    EXPECT_TRUE(plat.seen().empty());
  }
}

TEST(Handover, ResumeTimesOut) {
  harness h;
  recordingPlatform plat;
  h.cfg.Platform = plat.platform();
  h.t.resume = 200ms;
  brokertest::GrantSpec g;
  g.Perms = {"view", "elevate"};
  h.joinAndConsent(g);
  auto tr = h.startPeer();
  ASSERT_TRUE(h.agent->Send(permReq("elevate")).has_value());
  ASSERT_TRUE(h.agent->Expect("agent.resume").has_value());
  auto ans = h.agent->Expect("perm.answer");
  ASSERT_TRUE(ans.has_value());
  EXPECT_EQ((*ans)["allow"], false);
  ASSERT_TRUE(eventually([&] { return !tr->sentOn("ctl").empty(); }));
  EXPECT_EQ(tr->sentOn("ctl")[0]["text"], "Admin mode didn't start: Tovrin didn't answer");
}

// A restart asked for by the technician on the control channel.
TEST(Handover, SafeModeRestart) {
  harness h;
  recordingPlatform plat;
  h.cfg.Platform = plat.platform();
  auto tr = restartableSession(h);
  tr->incoming->TryPush(ctl({{"t", "reboot"}, {"mode", "safe"}}));
  auto req = h.agent->Expect("agent.resume");
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ((*req)["purpose"], "safe_mode");
  ASSERT_TRUE(h.agent->Send({{"t", "resume.ticket"}, {"ticket", ticket43}}).has_value());
  auto audit = h.agent->Expect("agent.audit");
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(*audit, Json({{"t", "agent.audit"}, {"event", "safe_mode_on"}, {"detail", {{"mode", "safe"}}}}));
  auto end = h.agent->Expect("session.end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["reason"], "rebooting");
  h.expectBye();
  auto r = h.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrRebooting));
  EXPECT_EQ(plat.seen(), (std::vector<std::string>{"prepare safe " + ticket43, "restart"}));
  ASSERT_EQ(h.ui->get(h.ui->confirms).size(), 1u);
  EXPECT_TRUE(
      h.ui->get(h.ui->confirms)[0].starts_with("Restart computer|Restart your computer in Safe Mode now?"));
}

TEST(Handover, RestartRefusedOrFailing) {
  {
    SCOPED_TRACE("customer says no");
    harness h;
    recordingPlatform plat;
    h.cfg.Platform = plat.platform();
    h.cfg.Input = nullptr;
    h.ui->confirm = false;
    auto tr = restartableSession(h);
    tr->incoming->TryPush(ctl({{"t", "reboot"}, {"mode", "exit_safe"}}));
    ASSERT_TRUE(eventually([&] { return !tr->sentOn("ctl").empty(); }));
    EXPECT_EQ(tr->sentOn("ctl")[0]["text"], "Restart didn't happen: the customer chose not to restart");
    EXPECT_TRUE(plat.seen().empty());
  }
  // The resume entry and the boot mode are both taken back.
  for (std::string mode : {"exit_safe", "safe"}) {
    SCOPED_TRACE("restart fails after the hand-over began: " + mode);
    harness h;
    recordingPlatform plat;
    plat.restartErr = base::Error::New("InitiateSystemShutdownEx failed: 0x00000005");
    h.cfg.Platform = plat.platform();
    auto tr = restartableSession(h);
    tr->incoming->TryPush(ctl({{"t", "reboot"}, {"mode", mode}}));
    ASSERT_TRUE(h.agent->Expect("agent.resume").has_value());
    ASSERT_TRUE(h.agent->Send({{"t", "resume.ticket"}, {"ticket", ticket43}}).has_value());
    h.expectBye();
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "InitiateSystemShutdownEx failed: 0x00000005");
    EXPECT_EQ(plat.seen(),
              (std::vector<std::string>{"prepare " + mode + " " + ticket43, "restart", "cancel " + mode}));
  }
}

// The broker may end the session, or the connection drop, between the
// ticket and the hand-over: the computer then restarts or is left as it
// was, never set to boot into Safe Mode with nobody to restart it. A slow
// PrepareResume makes sure the session has ended before the hand-over.
TEST(Handover, SessionEndingBeforeTheHandOverRestartsOrUndoes) {
  for (auto delay : {0ms, 200ms}) {
    for (bool drop : {false, true}) {
      SCOPED_TRACE(std::to_string(delay.count()) + (drop ? "ms, connection dropped" : "ms, session.end"));
      harness h;
      recordingPlatform plat;
      plat.prepareDelay = delay;
      h.cfg.Platform = plat.platform();
      auto tr = restartableSession(h);
      tr->incoming->TryPush(ctl({{"t", "reboot"}, {"mode", "safe"}}));
      ASSERT_TRUE(h.agent->Expect("agent.resume").has_value());
      ASSERT_TRUE(h.agent->Send({{"t", "resume.ticket"}, {"ticket", ticket43}}).has_value());
      if (drop) {
        h.agent->Close();
      } else {
        ASSERT_TRUE(h.agent->Send({{"t", "session.end"}, {"reason", "ended_by_tech"}}).has_value());
      }
      (void)h.finish();
      auto seen = plat.seen();
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0], "prepare safe " + ticket43);
      EXPECT_TRUE(seen[1] == "restart" || seen[1] == "cancel safe") << seen[1];
      if (delay > 0ms) {
        EXPECT_EQ(seen[1], "cancel safe");
      }
    }
  }
}

TEST(Handover, NoPlatformMeansNoRestart) {
  harness h;
  h.cfg.Platform.Restart = [] { return base::Status{}; };  // PrepareResume absent
  auto tr = restartableSession(h);
  tr->incoming->TryPush(ctl({{"t", "reboot"}, {"mode", "safe"}}));
  ASSERT_TRUE(eventually([&] { return !tr->sentOn("ctl").empty(); }));
  EXPECT_EQ(tr->sentOn("ctl")[0]["text"],
            "Restart didn't happen: restarting isn't supported on this computer yet");
}

}  // namespace
}  // namespace tovc::session::testing
