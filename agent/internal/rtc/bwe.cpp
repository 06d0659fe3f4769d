#include "rtc/bwe.h"

#include <algorithm>
#include <cmath>

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;

constexpr Nanos burstTime = 5ms;         // packets sent this close form one group
constexpr std::size_t trendWindow = 20;  // groups in the regression
constexpr double smoothing = 0.9;
constexpr double trendGain = 4.0;
constexpr double overuseTimeMs = 10;
constexpr double kUp = 0.0087, kDown = 0.039;
constexpr Nanos ackedWindow = 500ms;
constexpr double beta = 0.85;  // multiplicative decrease
constexpr double growthPerSecond = 0.08;
constexpr Nanos minDecreaseInterval = 300ms;
constexpr int lossWindowPackets = 50;

double ms(Nanos d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

BandwidthEstimator::BandwidthEstimator(int start, int min, int max)
    : min_(min), max_(max), delayBased_(start), lossBased_(start) {}

int BandwidthEstimator::Target() const { return static_cast<int>(clamp(std::min(delayBased_, lossBased_))); }

double BandwidthEstimator::clamp(double bps) const { return std::clamp(bps, min_, max_); }

void BandwidthEstimator::OnFeedback(Nanos now, std::span<const PacketFeedback> packets) {
  for (const PacketFeedback& p : packets) {
    if (p.ArrivalTime) onArrival(p.SendTime, *p.ArrivalTime, p.Size);
  }
  updateDelayBased(now);
  updateLossBased(packets);
}

void BandwidthEstimator::onArrival(Nanos send, Nanos arrival, std::size_t size) {
  updateAcked(arrival, size);
  if (!firstArrival_) firstArrival_ = arrival;
  if (cur_ && send - cur_->firstSend <= burstTime) {
    cur_->lastSend = std::max(cur_->lastSend, send);
    cur_->lastArrival = std::max(cur_->lastArrival, arrival);
    return;
  }
  if (cur_ && prev_) {
    double sendDelta = ms(cur_->lastSend - prev_->lastSend);
    double arrivalDelta = ms(cur_->lastArrival - prev_->lastArrival);
    // Reordered groups say nothing about queueing.
    if (arrivalDelta >= 0 && sendDelta > 0) onGroupDelta(sendDelta, arrivalDelta, cur_->lastArrival);
  }
  if (cur_) prev_ = cur_;
  cur_ = Group{send, send, arrival};
}

void BandwidthEstimator::onGroupDelta(double sendDeltaMs, double arrivalDeltaMs, Nanos arrival) {
  accumulatedDelay_ += arrivalDeltaMs - sendDeltaMs;
  smoothedDelay_ = smoothing * smoothedDelay_ + (1 - smoothing) * accumulatedDelay_;
  numDeltas_ = std::min(numDeltas_ + 1, 1000);
  window_.emplace_back(ms(arrival - *firstArrival_), smoothedDelay_);
  if (window_.size() > trendWindow) window_.pop_front();
  double trend = prevTrend_;
  if (window_.size() == trendWindow) {
    double mx = 0, my = 0;
    for (auto [x, y] : window_) mx += x, my += y;
    mx /= trendWindow;
    my /= trendWindow;
    double num = 0, den = 0;
    for (auto [x, y] : window_) {
      num += (x - mx) * (y - my);
      den += (x - mx) * (x - mx);
    }
    if (den > 0) trend = num / den;
  }
  detect(trend, sendDeltaMs);
  prevTrend_ = trend;
}

void BandwidthEstimator::detect(double trend, double sendDeltaMs) {
  if (numDeltas_ < 2) return;
  double modified = std::min(numDeltas_, 60) * trend * trendGain;
  if (modified > threshold_) {
    overuseTime_ = overuseTime_ < 0 ? sendDeltaMs / 2 : overuseTime_ + sendDeltaMs;
    ++overuseCount_;
    if (overuseTime_ > overuseTimeMs && overuseCount_ > 1 && trend >= prevTrend_) {
      overuseTime_ = 0;
      overuseCount_ = 0;
      usage_ = Usage::overusing;
    }
  } else if (modified < -threshold_) {
    overuseTime_ = -1;
    overuseCount_ = 0;
    usage_ = Usage::underusing;
  } else {
    overuseTime_ = -1;
    overuseCount_ = 0;
    usage_ = Usage::normal;
  }
  adaptThreshold(modified, sendDeltaMs);
}

void BandwidthEstimator::adaptThreshold(double modified, double sendDeltaMs) {
  // A spike far above the threshold is not allowed to drag it up.
  if (std::abs(modified) > threshold_ + 15) return;
  double k = std::abs(modified) < threshold_ ? kDown : kUp;
  threshold_ += k * (std::abs(modified) - threshold_) * std::min(sendDeltaMs, 100.0);
  threshold_ = std::clamp(threshold_, 6.0, 600.0);
}

void BandwidthEstimator::updateAcked(Nanos arrival, std::size_t size) {
  acked_.emplace_back(arrival, size);
  ackedBytes_ += size;
  while (!acked_.empty() && arrival - acked_.front().first > ackedWindow) {
    ackedBytes_ -= acked_.front().second;
    acked_.pop_front();
  }
}

std::optional<double> BandwidthEstimator::ackedRate() const {
  if (acked_.size() < 2) return std::nullopt;
  Nanos span = acked_.back().first - acked_.front().first;
  if (span < ackedWindow / 2) return std::nullopt;
  return ackedBytes_ * 8.0 / std::chrono::duration<double>(span).count();
}

void BandwidthEstimator::updateDelayBased(Nanos now) {
  double dt = lastUpdate_ ? std::chrono::duration<double>(now - *lastUpdate_).count() : 0;
  lastUpdate_ = now;
  dt = std::clamp(dt, 0.0, 1.0);
  auto acked = ackedRate();
  switch (usage_) {
    case Usage::overusing:
      if (!lastDecrease_ || now - *lastDecrease_ >= minDecreaseInterval) {
        double base = acked ? *acked : delayBased_;
        delayBased_ = std::min(delayBased_, beta * base);
        capacity_ = base;
        lastDecrease_ = now;
      }
      break;
    case Usage::underusing:
      break;  // queues are draining: hold
    case Usage::normal: {
      bool nearCapacity = capacity_ && delayBased_ > 0.9 * *capacity_;
      double grown =
          nearCapacity ? delayBased_ + 50'000 * dt : delayBased_ * std::pow(1 + growthPerSecond, dt);
      // Never run far ahead of what the link has shown it carries.
      if (acked) grown = std::min(grown, std::max(delayBased_, 1.5 * *acked + 10'000));
      delayBased_ = grown;
      break;
    }
  }
  delayBased_ = clamp(delayBased_);
}

void BandwidthEstimator::updateLossBased(std::span<const PacketFeedback> packets) {
  for (const PacketFeedback& p : packets) {
    ++lossSent_;
    if (!p.ArrivalTime) ++lossLost_;
  }
  if (lossSent_ < lossWindowPackets) return;
  double loss = static_cast<double>(lossLost_) / lossSent_;
  lossSent_ = lossLost_ = 0;
  if (loss > 0.10) {
    lossBased_ *= 1 - 0.5 * loss;
  } else if (loss < 0.02) {
    lossBased_ *= 1.05;
  }
  lossBased_ = clamp(lossBased_);
}

}  // namespace tovc::rtc
