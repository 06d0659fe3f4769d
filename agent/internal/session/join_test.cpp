// The join: hello, grant check, clock correction, consent and its signature,
// and every way a join can fail.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "session/fakes_test.h"
#include "wsclient/wsclient.h"

namespace tovc::session::testing {
namespace {

// A consent without "perms", as in a decline, gives an empty list.
std::vector<std::string> permsOf(const Json& consent) {
  std::vector<std::string> out;
  if (consent.contains("perms")) out = consent["perms"].get<std::vector<std::string>>();
  return out;
}

// The offer keeps the order the agent builds, while the signed consent lists permissions sorted:
// {"view","chat","files"} offered comes back as {"chat","files","view"}.
TEST(Join, HelloConsentAndBrokerEnd) {
  harness h;
  h.cfg.OSVersion = "10.0.22631";
  h.cfg.FilesDir = ::testing::TempDir();
  Json c = h.joinAndConsent();
  const Json& hello = h.agent->hello;
  EXPECT_EQ(hello["proto"], 1);
  EXPECT_EQ(hello["version"], "0.4.0-test");
  EXPECT_EQ(hello["os"], "linux");
  EXPECT_EQ(hello["osVersion"], "10.0.22631");
  EXPECT_EQ(hello["key"].get<std::string>().size(), 43u);
  EXPECT_EQ(h.agent->join, Json({{"t", "agent.join"}, {"code", "123456"}}));

  // No input injector or clipboard here: those are not offered.
  EXPECT_EQ(h.asker->last().Perms, (std::vector<std::string>{"view", "chat", "files"}));
  EXPECT_EQ(c["decision"], "allow");
  EXPECT_EQ(permsOf(c), (std::vector<std::string>{"chat", "files", "view"}));
  EXPECT_EQ(c["sig"].get<std::string>().size(), 86u);

  // An end sent by the broker with ended_by_tech finishes the run without an error, after the
  // goodbye.
  ASSERT_TRUE(h.agent->Send({{"t", "session.end"}, {"reason", "ended_by_tech"}}).has_value());
  h.expectBye();
  EXPECT_TRUE(h.finish().has_value());
  ASSERT_TRUE(h.ui->readiness.has_value());
  EXPECT_FALSE(h.ui->readiness->Control);
  EXPECT_TRUE(h.ui->saw(h.ui->statuses, "Connecting to Tovrin\u2026"));
  EXPECT_TRUE(h.ui->saw(h.ui->statuses, "Waiting for you to allow or decline\u2026"));
  EXPECT_TRUE(h.ui->saw(h.ui->statuses, "Session ended: your technician ended the session."));
}

// A ticket replaces the code in the join message, and an empty OSVersion leaves osVersion out of
// hello.
TEST(Join, TicketJoinAndNoOSVersion) {
  harness h;
  h.cfg.Code.clear();
  h.cfg.Ticket = std::string(43, 'T');
  h.start();
  EXPECT_FALSE(h.agent->hello.contains("osVersion"));
  EXPECT_EQ(h.agent->join, Json({{"t", "agent.join"}, {"ticket", std::string(43, 'T')}}));
}

// Both and neither fail with the same text. Since port 1 would otherwise give a "could not reach"
// error, the check runs before any connection.
TEST(Join, NeedsExactlyOneOfCodeOrTicket) {
  for (bool both : {true, false}) {
    Config cfg;
    cfg.BrokerURL = "ws://127.0.0.1:1/v1/agent";
    if (both) {
      cfg.Code = "123456";
      cfg.Ticket = std::string(43, 'a');
    }
    auto r = session::Run(base::Background(), cfg);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "need exactly one of code or ticket");
  }
}

// Only the prefix is compared, because the connection error that follows it varies.
TEST(Join, UnreachableBroker) {
  harness h;
  h.broker->Close();
  auto r = runWith(h.ctx, h.cfg, h.t);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("could not reach Tovrin: ")) << r.error().Text();
}

// Every way the join can end before the session runs, after hello and join.
TEST(Join, FailuresBeforeTheSessionRuns) {
  // Each script runs after hello and join. An empty want only requires some error text, since the
  // error from a closed connection is not fixed.
  struct row {
    std::string name;
    std::function<void(harness&)> script;
    std::string want;
  };
  std::vector<row> rows = {
      {"join.error",
       [](harness& h) {
         (void)h.agent->Send({{"t", "join.error"}, {"code", "expired"}});
       },
       "join failed: expired"},
      {"session.end before join.ok",
       [](harness& h) {
         (void)h.agent->Send({{"t", "session.end"}, {"reason", "consent_timeout"}});
       },
       "session ended: it wasn't allowed in time"},
      {"unknown reason",
       [](harness& h) {
         (void)h.agent->Send({{"t", "session.end"}, {"reason", "whatever"}});
       },
       "session ended: it was ended"},
      {"no reply", [](harness&) {}, "timed out waiting for Tovrin"},
      {"broker closes", [](harness& h) { h.agent->Close(); }, ""},
      {"grant bound to another key",
       [](harness& h) {
         brokertest::GrantSpec g;
         // A key other than the agent's own makes the grant fail its binding check.
         g.Key = base::EncodeRawURL(std::string(32, 'k'));
         (void)h.agent->JoinOK(g);
       },
       "Tovrin's reply could not be verified (grant: cnf_mismatch) \u2014 session refused"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    harness h;
    // This short reply limit is what ends the "no reply" row.
    h.t.reply = 300ms;
    h.start();
    r.script(h);
    auto res = h.finish();
    ASSERT_FALSE(res.has_value());
    if (r.want.empty()) {
      EXPECT_FALSE(res.error().Text().empty());
    } else {
      EXPECT_EQ(res.error().Text(), r.want);
    }
    // A join.error keeps its code in a JoinError that can be found on the returned error.
    if (r.name == "join.error") {
      auto* je = res.error().Find<JoinError>(JoinErrorKind);
      ASSERT_NE(je, nullptr);
      EXPECT_EQ(je->Code, "expired");
    }
  }
}

// The consent timestamp follows the broker's clock, and the signature must verify with it. A note
// appears only past 60 seconds, with minutes rounded up: 60 gives none, 61 gives 2, and -200 gives
// 4.
TEST(Join, ClockNoteAndCorrectedTimes) {
  const std::int64_t local = 1'800'000'000;
  for (std::int64_t ahead : {60, 61, -200}) {
    SCOPED_TRACE(ahead);
    harness h;
    h.cfg.Now = [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(local)); };
    h.start();
    brokertest::GrantSpec g;
    // The grant is stamped with broker time, so it is only valid once the local clock has been
    // corrected.
    g.Now = local + ahead;  // the broker's clock: only valid once corrected
    ASSERT_TRUE(h.agent->JoinOK(g, local + ahead).has_value());
    auto c = h.agent->Expect("agent.consent");
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ((*c)["ts"], local + ahead);
    EXPECT_TRUE(h.agent->VerifyConsent(*c).has_value());
    std::string note2 =
        "Note: this computer's clock is about 2 minutes out. Mirra Connect has allowed for it.";
    std::string note4 =
        "Note: this computer's clock is about 4 minutes out. Mirra Connect has allowed for it.";
    EXPECT_EQ(h.ui->saw(h.ui->statuses, note2), ahead == 61);
    EXPECT_EQ(h.ui->saw(h.ui->statuses, note4), ahead == -200);
    // Cancelling after a successful join still finishes without an error.
    h.cancel();
    EXPECT_TRUE(h.finish().has_value());
  }
}

// With no cfg.Now and a broker time of 0, the timestamp stays on the real clock. The 2-second
// slack covers the test's own run time.
TEST(Join, WithoutNowTheLocalClockStands) {
  harness h;
  h.start();
  auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(h.agent->JoinOK({}, 0).has_value());
  auto c = h.agent->Expect("agent.consent");
  ASSERT_TRUE(c.has_value());
  EXPECT_LE(std::abs((*c)["ts"].get<std::int64_t>() - before), 2);
}

// The offer keeps only the grant's permissions that this configuration can serve, in grant order:
// five granted become {"view","files"}. The technician name and job reference pass through to the
// question.
TEST(Join, OfferIsGrantAndScreenPermsAndSupported) {
  harness h;
  h.cfg.FilesDir = ::testing::TempDir();
  brokertest::GrantSpec g;
  g.Perms = {"view", "terminal", "record", "control", "files"};
  g.JobRef = "J-77";
  h.joinAndConsent(g);
  auto req = h.asker->last();
  // "control" needs an input injector, which this configuration lacks.
  EXPECT_EQ(req.Perms, (std::vector<std::string>{"view", "files"}));
  EXPECT_EQ(req.TechName, "Sam Taylor");
  EXPECT_EQ(req.JobRef, "J-77");
}

// Allowing without "view" is sent as a decline, exactly like a refusal. It carries no perms, is
// still signed, and ends with ErrDeclined.
TEST(Join, DeclineAndAllowWithoutView) {
  std::vector<consent::Answer> answers = {{false, {}}, {true, {"chat"}}};
  for (const auto& a : answers) {
    harness h;
    h.asker->answer = a;
    h.start();
    ASSERT_TRUE(h.agent->JoinOK().has_value());
    auto c = h.agent->Expect("agent.consent");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ((*c)["decision"], "decline");
    EXPECT_FALSE(c->contains("perms"));
    EXPECT_TRUE(h.agent->VerifyConsent(*c).has_value());
    h.expectBye();
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrDeclined));
    EXPECT_TRUE(h.ui->saw(h.ui->statuses, "You declined. Nothing was shared."));
  }
}

// Errors from the consent window and from the readiness check become the run's error word for
// word.
TEST(Join, AskerErrorAndEnsureReadyError) {
  {
    harness h;
    h.asker->err = base::Error::New("window closed");
    h.start();
    ASSERT_TRUE(h.agent->JoinOK().has_value());
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "window closed");
  }
  {
    harness h;
    h.ui->readyErr = base::Error::New("screen recording not allowed");
    h.joinAndConsent();
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "screen recording not allowed");
  }
}

// While the customer decides, only "session.end" is acted on; everything
// else is dropped, not kept for later.
TEST(Join, MessagesDuringConsentAreDiscarded) {
  harness h;
  // hold keeps the question open until release is pushed.
  h.asker->hold = true;
  h.start();
  ASSERT_TRUE(h.agent->JoinOK().has_value());
  // Waiting until the question is asked makes the messages below arrive during it.
  ASSERT_TRUE(h.asker->asked.Pop(h.ctx, base::Clock::now() + 5s).has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "ice"}, {"iceServers", Json::array()}}).has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "perm.request"}, {"perm", "terminal"}}).has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "rec.state"}, {"on", true}}).has_value());
  // Gives the loop time to take and drop the messages before the answer goes in.
  std::this_thread::sleep_for(100ms);
  h.asker->release.TryPush({});
  ASSERT_TRUE(h.agent->Expect("agent.consent").has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "session.end"}, {"reason", "ended_by_tech"}}).has_value());
  h.expectBye();
  ASSERT_TRUE(h.finish().has_value());
  // The transport prepared during the question was never started.
  ASSERT_EQ(h.peers.count(), 1u);
  EXPECT_FALSE(h.peers.at(0)->started);
  EXPECT_TRUE(h.ui->get(h.ui->asked).empty());
  EXPECT_TRUE(h.ui->get(h.ui->recordings).empty());
}

// A broker end while the customer decides gives its reason text. A local cancel gives ErrCanceled
// after a goodbye.
TEST(Join, EndsDuringConsent) {
  {
    harness h;
    h.asker->hold = true;
    h.start();
    ASSERT_TRUE(h.agent->JoinOK().has_value());
    ASSERT_TRUE(h.asker->asked.Pop(h.ctx, base::Clock::now() + 5s).has_value());
    ASSERT_TRUE(h.agent->Send({{"t", "session.end"}, {"reason", "consent_timeout"}}).has_value());
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "session ended: it wasn't allowed in time");
  }
  {
    harness h;
    h.asker->hold = true;
    h.start();
    ASSERT_TRUE(h.agent->JoinOK().has_value());
    ASSERT_TRUE(h.asker->asked.Pop(h.ctx, base::Clock::now() + 5s).has_value());
    h.cancel();
    h.expectBye();
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(base::ErrCanceled));
  }
}

// A resumed run tells the consent window it is a resume. Being elevated, it keeps "elevate" in the
// signed consent.
TEST(Join, ResumedElevatedRunKeepsElevate) {
  harness h;
  h.cfg.Code.clear();
  h.cfg.Ticket = std::string(43, 'r');
  h.cfg.Resume = true;
  h.cfg.Elevated = true;
  brokertest::GrantSpec g;
  g.Perms = {"view", "chat", "elevate"};
  Json c = h.joinAndConsent(g);
  EXPECT_TRUE(h.asker->last().Resume);
  EXPECT_EQ(permsOf(c), (std::vector<std::string>{"chat", "elevate", "view"}));
}

}  // namespace
}  // namespace tovc::session::testing
