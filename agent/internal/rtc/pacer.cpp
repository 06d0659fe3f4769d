/*
 * A leaky bucket: level_ holds bits not yet drained at `bps` since at_. When returns the moment at
 * which adding `bytes` keeps the level within the burst, and Sent adds the bytes. Rate takes the
 * larger of the paced estimate and the picture spread over paceSpreadMax: 1.6 MB at 1 Mbit/s gives
 * 12.8 Mbit over 8 s, which is 1.6 Mbit/s.
 */
#include "rtc/pacer.h"

#include <algorithm>

namespace tovc::rtc {

namespace {

double seconds(Nanos d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

double VideoPacer::Rate(std::size_t bytes, int estimate) {
  if (estimate <= 0) return 0;
  return std::max(paceFactor * estimate, double(bytes) * 8 / seconds(paceSpreadMax));
}

void VideoPacer::drain(Nanos now, double bps) {
  if (at_ && now > *at_) level_ = std::max(0.0, level_ - bps * seconds(now - *at_));
  // at_ never moves back, so a late or repeated `now` drains nothing twice.
  at_ = std::max(now, at_.value_or(now));
}

Nanos VideoPacer::When(std::size_t bytes, Nanos now, double bps) {
  if (bps <= 0) return now;
  drain(now, bps);
  // At 1 Mbit/s, 20 ms is 20,000 bits, below the 32,000-bit minimum, so the burst is 32,000 bits.
  const double burst = std::max(bps * seconds(paceBurst), double(paceBurstMin) * 8);
  const double over = level_ + double(bytes) * 8 - burst;
  if (over <= 0) return now;
  // The wait is measured from at_, the last drain point.
  return *at_ + std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(over / bps));
}

void VideoPacer::Sent(std::size_t bytes, Nanos now, double bps) {
  if (bps <= 0) return;
  drain(now, bps);
  level_ += double(bytes) * 8;
}

}  // namespace tovc::rtc
