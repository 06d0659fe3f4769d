// The transport prepared while the customer reads the consent question:
// nothing of it reaches the broker before they allow, the first peer is
// that transport, and a refusal or a cancel leaves none of it behind.
#include <gtest/gtest.h>

#include "session/fakes_test.h"

namespace tovc::session::testing {
namespace {

// A recording transport whose Prepare can be held until its context ends,
// or fail.
class preparingTransport : public recordingTransport {
 public:
  base::Status Prepare(const base::Ctx& ctx) override {
    prepareBegun.TryPush({});
    if (holdPrepare) ctx->Wait();
    prepareEnded = true;
    if (ctx->Done()) return base::Fail(*ctx->Err());
    if (failPrepare) return base::Fail("no stack");
    return {};
  }
  bool holdPrepare = false;
  bool failPrepare = false;
  Signal prepareBegun{1};
  std::atomic<bool> prepareEnded{false};
};

struct preparing {
  std::mutex mu;
  std::vector<std::shared_ptr<preparingTransport>> made;
  bool hold = false, fail = false;
  std::vector<std::optional<Candidate>> preOffer;

  NewTransportFunc factory() {
    return [this]() -> base::Result<std::shared_ptr<Transport>> {
      auto t = std::make_shared<preparingTransport>();
      std::lock_guard lock(mu);
      t->holdPrepare = hold;
      t->failPrepare = fail && made.empty();
      t->preOffer = preOffer;
      made.push_back(t);
      return t;
    };
  }
  std::vector<std::shared_ptr<preparingTransport>> all() {
    std::lock_guard lock(mu);
    return made;
  }
};

// Joins with the consent question held until the transport is preparing.
void joinWhilePreparing(harness& h, preparing& p) {
  h.cfg.NewTransport = p.factory();
  h.asker->hold = true;
  h.start();
  ASSERT_TRUE(h.agent->JoinOK().has_value());
  ASSERT_TRUE(h.asker->asked.Pop(h.ctx, base::Clock::now() + 5s).has_value());
  ASSERT_TRUE(eventually([&] { return p.all().size() == 1; }));
  ASSERT_TRUE(p.all()[0]->prepareBegun.Pop(h.ctx, base::Clock::now() + 5s).has_value());
}

TEST(Early, NothingReachesTheBrokerBeforeConsentAndTheFirstPeerIsThePreparedOne) {
  harness h;
  preparing p;
  p.preOffer = {Candidate{"candidate:1 1 udp 1 127.0.0.1 5000 typ host", "0", 0}};
  joinWhilePreparing(h, p);
  auto tr = p.all()[0];
  ASSERT_TRUE(eventually([&] { return tr->prepareEnded.load(); }));
  // An "ice" before the answer is dropped, not a reason to start.
  ASSERT_TRUE(h.agent->Send({{"t", "ice"}, {"iceServers", Json::array()}}).has_value());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(tr->started);
  h.asker->release.TryPush({});

  // The very next message is the decision: no offer, no candidate before it.
  ASSERT_TRUE(h.agent->Expect("agent.consent").has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "ice"}, {"iceServers", Json::array()}}).has_value());
  ASSERT_TRUE(h.agent->Expect("rtc.offer").has_value());
  ASSERT_TRUE(h.agent->Expect("rtc.candidate").has_value());
  EXPECT_TRUE(tr->started);
  EXPECT_EQ(p.all().size(), 1u);
  h.cancel();
  h.expectBye();
  EXPECT_TRUE(h.finish().has_value());
  EXPECT_TRUE(tr->closed);
}

TEST(Early, AFailedPreparationGivesWayToANewTransport) {
  harness h;
  preparing p;
  p.fail = true;
  joinWhilePreparing(h, p);
  h.asker->release.TryPush({});
  ASSERT_TRUE(h.agent->Expect("agent.consent").has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "ice"}, {"iceServers", Json::array()}}).has_value());
  ASSERT_TRUE(h.agent->Expect("rtc.offer").has_value());
  auto all = p.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0]->closed);
  EXPECT_FALSE(all[0]->started);
  EXPECT_TRUE(all[1]->started);
}

// However the question ends without a "yes", the preparation is cut short,
// its thread is joined and the transport closed before Run returns, and the
// broker hears of no connection.
TEST(Early, EveryOtherEndLeavesNothingBehind) {
  enum how { decline, withoutView, customerCancel, brokerEnd };
  for (how end : {decline, withoutView, customerCancel, brokerEnd}) {
    SCOPED_TRACE(end);
    harness h;
    preparing p;
    p.hold = true;
    if (end == withoutView) h.asker->answer = {true, {"chat"}};
    if (end == decline) h.asker->answer = {false, {}};
    joinWhilePreparing(h, p);
    if (end == customerCancel) h.cancel();
    if (end == brokerEnd) {
      ASSERT_TRUE(h.agent->Send({{"t", "session.end"}, {"reason", "consent_timeout"}}).has_value());
    }
    if (end == decline || end == withoutView) {
      h.asker->release.TryPush({});
      auto c = h.agent->Expect("agent.consent");
      ASSERT_TRUE(c.has_value());
      EXPECT_EQ((*c)["decision"], "decline");
    }
    h.expectBye();
    EXPECT_FALSE(h.finish().has_value());
    auto all = p.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0]->prepareEnded);
    EXPECT_TRUE(all[0]->closed);
    EXPECT_FALSE(all[0]->started);
  }
}

}  // namespace
}  // namespace tovc::session::testing
