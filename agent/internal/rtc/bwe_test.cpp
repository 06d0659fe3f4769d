#include "rtc/bwe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;

// A sender pacing 1,200-byte packets at the estimator's target through a
// bottleneck link (rate, drop-tail queue, propagation delay, optional random
// loss), with feedback every 50 ms.
class LinkSim {
 public:
  explicit LinkSim(BandwidthEstimator& bwe) : bwe_(bwe) {}

  double rateBps = 20e6;
  double loss = 0;
  Nanos queueLimit = 300ms;

  // Runs for `d`; returns the lowest and highest target seen.
  std::pair<int, int> Run(Nanos d) {
    int lo = bwe_.Target(), hi = lo;
    Nanos end = now_ + d;
    while (now_ < end) {
      Nanos next = now_ + 50ms;
      while (sendAt_ < next) {
        send(sendAt_);
        sendAt_ += Nanos(static_cast<std::int64_t>(packetSize * 8 * 1e9 / bwe_.Target()));
      }
      now_ = next;
      std::vector<PacketFeedback> report;
      while (!inFlight_.empty() &&
             (!inFlight_.front().ArrivalTime || *inFlight_.front().ArrivalTime <= now_)) {
        report.push_back(inFlight_.front());
        inFlight_.erase(inFlight_.begin());
      }
      bwe_.OnFeedback(now_, report);
      lo = std::min(lo, bwe_.Target());
      hi = std::max(hi, bwe_.Target());
    }
    return {lo, hi};
  }

 private:
  static constexpr std::size_t packetSize = 1200;

  void send(Nanos t) {
    PacketFeedback p{t, std::nullopt, packetSize};
    Nanos serialise(static_cast<std::int64_t>(packetSize * 8 * 1e9 / rateBps));
    Nanos start = std::max(t, linkFree_);
    bool dropped = start - t > queueLimit || std::bernoulli_distribution(loss)(rng_);
    if (!dropped) {
      linkFree_ = start + serialise;
      p.ArrivalTime = linkFree_ + 20ms;
    }
    inFlight_.push_back(p);
  }

  BandwidthEstimator& bwe_;
  std::mt19937 rng_{7};
  Nanos now_{}, sendAt_{}, linkFree_{};
  std::vector<PacketFeedback> inFlight_;
};

TEST(BandwidthEstimator, StartsAtStartValue) {
  BandwidthEstimator bwe;
  EXPECT_EQ(bwe.Target(), 2'500'000);
}

TEST(BandwidthEstimator, FastLinkRampsUpToTheMaximumAndNoFurther) {
  BandwidthEstimator bwe;
  LinkSim sim(bwe);
  sim.rateBps = 50e6;
  auto [lo, hi] = sim.Run(40s);
  EXPECT_EQ(bwe.Target(), bweMax);
  EXPECT_GE(lo, 2'500'000);
  EXPECT_LE(hi, bweMax);
}

TEST(BandwidthEstimator, SteadyLinkSettlesBelowItsRate) {
  BandwidthEstimator bwe;
  LinkSim sim(bwe);
  sim.rateBps = 5e6;
  sim.Run(30s);
  auto [lo, hi] = sim.Run(20s);
  EXPECT_LE(hi, 5'500'000);  // may probe a little above, never far
  EXPECT_GE(lo, 2'500'000);  // and does not collapse
}

TEST(BandwidthEstimator, LinkDroppingTo1MbitIsFollowedWithinSeconds) {
  BandwidthEstimator bwe;
  LinkSim sim(bwe);
  sim.rateBps = 8e6;
  sim.Run(30s);
  ASSERT_GT(bwe.Target(), 4'000'000);
  sim.rateBps = 1e6;
  sim.Run(5s);
  EXPECT_LT(bwe.Target(), 1'200'000);
  auto [lo, hi] = sim.Run(20s);
  EXPECT_GE(lo, bweMin);
  EXPECT_LE(hi, 1'500'000);
}

TEST(BandwidthEstimator, SlowLinkNeverGoesBelowTheMinimum) {
  BandwidthEstimator bwe;
  LinkSim sim(bwe);
  sim.rateBps = 100e3;
  auto [lo, hi] = sim.Run(20s);
  EXPECT_EQ(lo, bweMin);
  EXPECT_EQ(bwe.Target(), bweMin);
  EXPECT_LE(hi, 2'500'000);
}

TEST(BandwidthEstimator, LossBurstLowersTheEstimateWhichRecoversAfterwards) {
  BandwidthEstimator bwe;
  LinkSim sim(bwe);
  sim.rateBps = 50e6;
  sim.Run(10s);
  int before = bwe.Target();
  sim.loss = 0.3;
  sim.Run(3s);
  int during = bwe.Target();
  EXPECT_LT(during, before / 2);
  EXPECT_GE(during, bweMin);
  sim.loss = 0;
  sim.Run(20s);
  EXPECT_GT(bwe.Target(), during * 2);
}

TEST(BandwidthEstimator, SmallLossIsTolerated) {
  BandwidthEstimator bwe;
  LinkSim sim(bwe);
  sim.rateBps = 50e6;
  sim.loss = 0.01;
  sim.Run(40s);
  EXPECT_EQ(bwe.Target(), bweMax);
}

// Loss the link has at any rate (a lossy line or radio) must not drag the
// estimate down; loss from overflowing the link must still hold it at the
// link's rate, random loss on top or not, follow the link down, and not hide
// behind random loss that has gone.
struct LossyLink {
  const char* name;
  double rateBps, loss;
  Nanos queueLimit;
  double laterRateBps, laterLoss;  // from 30 s on
  int lo, hi;                      // where the target stays from 35 to 55 s
  int start = bweStart;
};

TEST(BandwidthEstimator, RandomLossIsToleratedAndOverflowIsNot) {
  const LossyLink links[] = {
      {"fast link, 5 % random loss", 20e6, 0.05, 300ms, 20e6, 0.05, 6'000'000, bweMax},
      {"fast link, 10 % random loss", 20e6, 0.10, 300ms, 20e6, 0.10, 6'000'000, bweMax},
      {"fast link, 15 % random loss", 20e6, 0.15, 300ms, 20e6, 0.15, 4'000'000, bweMax},
      {"at the minimum, 10 % random loss", 20e6, 0.10, 300ms, 20e6, 0.10, 500'000, bweMax, bweMin},
      {"1 Mbit/s, shallow queue", 1e6, 0, 30ms, 1e6, 0, 700'000, 1'050'000},
      {"1 Mbit/s, shallow queue, 10 % random loss", 1e6, 0.10, 30ms, 1e6, 0.10, 500'000, 1'200'000},
      {"20 then 2 Mbit/s, 10 % random loss", 20e6, 0.10, 300ms, 2e6, 0.10, 800'000, 2'400'000},
      {"20 then 2 Mbit/s, shallow queue, 10 % random loss", 20e6, 0.10, 30ms, 2e6, 0.10, 800'000, 2'400'000},
      {"20 Mbit/s, 10 % random loss, then 1 Mbit/s clean, shallow queue", 20e6, 0.10, 30ms, 1e6, 0, 700'000,
       1'200'000},
  };
  for (const LossyLink& l : links) {
    SCOPED_TRACE(l.name);
    BandwidthEstimator bwe(l.start);
    LinkSim sim(bwe);
    sim.rateBps = l.rateBps;
    sim.loss = l.loss;
    sim.queueLimit = l.queueLimit;
    sim.Run(30s);
    sim.rateBps = l.laterRateBps;
    sim.loss = l.laterLoss;
    sim.Run(5s);
    auto [lo, hi] = sim.Run(20s);
    EXPECT_GE(lo, l.lo);
    EXPECT_LE(hi, l.hi);
  }
}

TEST(BandwidthEstimator, EmptyAndAllLostReportsStayWithinLimits) {
  BandwidthEstimator bwe;
  std::vector<PacketFeedback> lost(60, PacketFeedback{0ns, std::nullopt, 1200});
  for (int i = 0; i < 50; ++i) {
    bwe.OnFeedback(Nanos(i * 100'000'000LL), {});
    bwe.OnFeedback(Nanos(i * 100'000'000LL), lost);
  }
  EXPECT_EQ(bwe.Target(), bweMin);
}

}  // namespace
}  // namespace tovc::rtc
