#include "rtc/bulkpace.h"

#include <algorithm>

namespace tovc::rtc {

namespace {

constexpr Nanos videoWindow = std::chrono::seconds(1);

}  // namespace

void BulkPace::OnVideoSent(Nanos now, std::size_t bytes) {
  video_.emplace_back(now, bytes);
  while (!video_.empty() && now - video_.front().first >= videoWindow) video_.pop_front();
  if (frames(now) < videoBusyFrames) {
    busySince_.reset();
  } else if (!busySince_) {
    busySince_ = now;
  }
}

void BulkPace::OnEstimate(Nanos now, int target) {
  if (target_ && target < *target_) lastFall_ = now;
  target_ = target;
}

int BulkPace::Rate(Nanos now) const {
  if (frames(now) < videoBusyFrames) return 0;
  if (!held(now)) return bulkLiveCeiling;
  // A video that outruns the estimate shows the line carries more than
  // the estimate says; files keep their share of that.
  double video = videoRate(now);
  double left = std::max(*target_ - video, std::max<double>(*target_, video) * bulkShare);
  return static_cast<int>(std::clamp(left, double(bulkFloor), double(bulkLiveCeiling)));
}

// Since a fall, for the hold time or while the video has stayed busy.
bool BulkPace::held(Nanos now) const {
  if (!lastFall_) return false;
  return now - *lastFall_ <= bulkHoldTime || (busySince_ && *busySince_ <= *lastFall_);
}

int BulkPace::frames(Nanos now) const {
  return static_cast<int>(std::count_if(video_.begin(), video_.end(),
                                        [&](const auto& v) { return now - v.first < videoWindow; }));
}

double BulkPace::videoRate(Nanos now) const {
  std::size_t bytes = 0;
  for (const auto& [at, n] : video_) {
    if (now - at < videoWindow) bytes += n;
  }
  return bytes * 8.0 / std::chrono::duration<double>(videoWindow).count();
}

}  // namespace tovc::rtc
