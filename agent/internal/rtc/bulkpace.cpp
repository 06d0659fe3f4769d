#include "rtc/bulkpace.h"

#include <algorithm>

namespace tovc::rtc {

namespace {

constexpr Nanos videoWindow = std::chrono::seconds(1);

}  // namespace

void BulkPace::OnVideoSent(Nanos now, std::size_t bytes) {
  video_.emplace_back(now, bytes);
  while (!video_.empty() && now - video_.front().first >= videoWindow) video_.pop_front();
}

void BulkPace::OnEstimate(Nanos now, int target) {
  if (target_ && target < *target_) lastFall_ = now;
  target_ = target;
}

int BulkPace::Rate(Nanos now) const {
  if (!lastFall_ || now - *lastFall_ > bulkHoldTime) return 0;
  double left = *target_ - videoRate(now);
  return static_cast<int>(std::max(left, double(bulkFloor)));
}

double BulkPace::videoRate(Nanos now) const {
  std::size_t bytes = 0;
  for (const auto& [at, n] : video_) {
    if (now - at < videoWindow) bytes += n;
  }
  return bytes * 8.0 / std::chrono::duration<double>(videoWindow).count();
}

}  // namespace tovc::rtc
