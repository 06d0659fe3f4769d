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
// Fewer packets or less time than this says more about chance than the link.
constexpr int lossWindowPackets = 100;
constexpr Nanos lossWindowTime = 500ms;
constexpr double lossMargin = 0.02;    // loss this little above the floor is borne
constexpr double maxLossFloor = 0.2;   // more than this is never taken as the link's own
constexpr double clearlyLower = 0.9;   // a rate this much lower must show less congestion loss
constexpr Nanos lossUnclearTime = 4s;  // holding longer on unclear loss, a lower rate tells
constexpr int floorMemory = 3000;      // packets the floor's running mean reaches back over

double ms(Nanos d) { return std::chrono::duration<double, std::milli>(d).count(); }

// How far, in two standard deviations, the loss of `sent` packets strays by
// chance from a true loss of `p`.
double chance(double p, int sent) { return 2 * std::sqrt(p * (1 - p) / sent); }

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
  updateLossBased(now, packets);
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

void BandwidthEstimator::updateLossBased(Nanos now, std::span<const PacketFeedback> packets) {
  LossWindow& w = lossWindow_;
  if (w.sent == 0) w.start = w.checked = now;
  for (const PacketFeedback& p : packets) {
    ++w.sent;
    if (!p.ArrivalTime) ++w.lost;
    w.bytes += p.Size;
    w.firstSend = std::min(w.firstSend.value_or(p.SendTime), p.SendTime);
    w.lastSend = std::max(w.lastSend.value_or(p.SendTime), p.SendTime);
  }
  if (w.sent < lossWindowPackets || now - w.checked < lossWindowTime) return;
  if (judgeLoss(now)) {
    w = LossWindow{};
  } else {
    w.checked = now;
  }
}

bool BandwidthEstimator::judgeLoss(Nanos now) {
  const LossWindow& w = lossWindow_;
  double loss = static_cast<double>(w.lost) / w.sent;
  double sendSeconds = std::chrono::duration<double>(*w.lastSend - *w.firstSend).count();
  double rate = sendSeconds > 0 ? w.bytes * 8 / sendSeconds : 0;
  if (cut_ && rate > 0 && (rate <= clearlyLower * cut_->rate || Target() <= min_))
    judgeCut(loss, rate, w.sent);

  double excess = loss - lossFloor_;
  // Neither clearly at the floor nor clearly above it: hold and go on
  // counting, so that a lasting small excess becomes clear too; if it stays
  // unclear for long, a lower rate will tell.
  bool unclear = excess >= lossMargin && excess <= lossMargin + chance(lossFloor_, w.sent);
  if (unclear && now - w.start < lossUnclearTime) return false;
  if (excess >= lossMargin) {
    // Cut at least as deep as the delay-based part does, so that the next
    // window already runs at a clearly lower rate and judges the cut.
    double base = std::min(lossBased_, delayBased_);
    if (!cut_) cut_ = Cut{loss, rate, w.sent, base};
    lossBased_ = clamp(base * std::min(beta, 1 - 0.5 * excess));
    return true;
  }
  cut_.reset();  // the loss is back at the floor whatever the cut did
  double seconds = std::chrono::duration<double>(now - w.checked).count();
  lossBased_ = clamp(lossBased_ * std::pow(1 + growthPerSecond, seconds));
  followFloor(loss, w.sent);
  return true;
}

void BandwidthEstimator::judgeCut(double loss, double rate, int sent) {
  double noise = chance(cut_->loss, sent);
  // Had the loss above the floor been the link overflowing, the link would
  // still carry what it carried at the cut and the lower rate would lose:
  double overflow = std::max(lossFloor_, 1 - (1 - cut_->loss) * cut_->rate / rate);
  // Loss nearer the cut's than that did not follow the rate: it is the
  // link's own, and the cuts made for it are undone. At the minimum no lower
  // rate can be tried, so loss within chance of the cut's has to do. Loss
  // that grew as the rate fell says the link changed, not what it loses.
  double low = Target() <= min_ ? cut_->loss - noise : (cut_->loss + overflow) / 2;
  bool stayed = loss > low && loss <= cut_->loss + noise;
  // Both windows saw the same loss: learn it from all their packets.
  double pooled = (loss * sent + cut_->loss * cut_->sent) / (sent + cut_->sent);
  if (stayed && pooled <= maxLossFloor) {
    lossFloor_ = pooled;
    floorPackets_ = sent + cut_->sent;
    lossBased_ = std::max(lossBased_, cut_->before);
  } else if (loss < low) {
    // The loss followed the rate: the link loses no more than this by itself.
    lossFloor_ = std::min(lossFloor_, loss);
  }
  cut_.reset();
}

void BandwidthEstimator::followFloor(double loss, int sent) {
  if (floorPackets_ == 0) return;  // no loss has been found to be the link's own
  if (loss < lossFloor_ - 1.5 * chance(lossFloor_, sent)) {
    // Three standard deviations below: the link has become cleaner, start
    // again from here (two would happen by chance every few dozen windows).
    lossFloor_ = loss;
    floorPackets_ = sent;
    return;
  }
  // The mean over the last few thousand packets at the floor: one window's
  // chance deviation moves it little, a lasting change fully.
  floorPackets_ = std::min(floorPackets_ + sent, floorMemory);
  lossFloor_ = std::min(maxLossFloor, lossFloor_ + (loss - lossFloor_) * sent / floorPackets_);
}

}  // namespace tovc::rtc
