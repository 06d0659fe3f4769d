// Send-side bandwidth estimator in the manner of Google Congestion Control:
// a delay-gradient trendline with over-use detection drives an AIMD rate
// controller, bounded by a loss-based estimate. The loss-based part learns
// the loss the link has at any rate (a lossy radio or line) and reacts only to
// loss above it. Fed with transport-wide congestion-control feedback; no I/O
// and no clock of its own, so callers (and tests) pass the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace tovc::rtc {

using Nanos = std::chrono::nanoseconds;

// One sent packet as the receiver's feedback reports it.
struct PacketFeedback {
  Nanos SendTime{};                  // our clock
  std::optional<Nanos> ArrivalTime;  // receiver's clock; absent when lost
  std::size_t Size = 0;              // bytes
};

inline constexpr int bweStart = 2'500'000;
inline constexpr int bweMin = 300'000;
inline constexpr int bweMax = 12'000'000;

// Not thread-safe: the owner serialises calls.
class BandwidthEstimator {
 public:
  enum class Usage { normal, overusing, underusing };

  BandwidthEstimator(int start = bweStart, int min = bweMin, int max = bweMax);

  // One feedback report (packets in sending order), received at `now`.
  void OnFeedback(Nanos now, std::span<const PacketFeedback> packets);

  // Current target in bits per second, always within [min, max].
  int Target() const;
  Usage LastUsage() const { return usage_; }

 private:
  struct Group {
    Nanos firstSend{}, lastSend{}, lastArrival{};
  };
  void onArrival(Nanos send, Nanos arrival, std::size_t size);
  void onGroupDelta(double sendDeltaMs, double arrivalDeltaMs, Nanos arrival);
  void detect(double trend, double sendDeltaMs);
  void adaptThreshold(double trend, double sendDeltaMs);
  void updateAcked(Nanos arrival, std::size_t size);
  void updateDelayBased(Nanos now);
  void updateLossBased(Nanos now, std::span<const PacketFeedback> packets);
  bool judgeLoss(Nanos now);  // false: no verdict yet, go on counting
  void judgeCut(double loss, double rate, int sent);
  void followFloor(double loss, int sent);
  double clamp(double bps) const;

  const double min_, max_;
  double delayBased_, lossBased_;

  // Packet groups and the trendline over their delay gradient.
  std::optional<Group> cur_, prev_;
  std::optional<Nanos> firstArrival_;
  double accumulatedDelay_ = 0, smoothedDelay_ = 0;
  std::deque<std::pair<double, double>> window_;  // (arrival ms, smoothed delay ms)
  int numDeltas_ = 0;
  double prevTrend_ = 0, threshold_ = 12.5, overuseTime_ = -1;
  int overuseCount_ = 0;
  std::optional<Nanos> lastThresholdUpdate_;
  Usage usage_ = Usage::normal;

  // Acknowledged (received) rate over the last half second of arrivals.
  std::deque<std::pair<Nanos, std::size_t>> acked_;
  std::size_t ackedBytes_ = 0;
  std::optional<double> ackedRate() const;

  // AIMD state.
  std::optional<Nanos> lastUpdate_, lastDecrease_;
  std::optional<double> capacity_;  // acked rate seen at the last decrease

  // Loss accounting over windows of enough packets and time to mean something.
  struct LossWindow {
    Nanos start{}, checked{};  // checked: when last judged without a verdict
    int sent = 0, lost = 0;
    std::size_t bytes = 0;
    std::optional<Nanos> firstSend, lastSend;
  };
  LossWindow lossWindow_;
  double lossFloor_ = 0;  // loss the link shows whatever we send
  int floorPackets_ = 0;  // behind lossFloor_; none until a cut showed it
  // The first decrease of a run of them, until a window at a clearly lower
  // rate tells whether the loss followed the rate.
  struct Cut {
    double loss, rate;
    int sent;
    double before;
  };
  std::optional<Cut> cut_;
};

}  // namespace tovc::rtc
