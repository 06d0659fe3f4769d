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
