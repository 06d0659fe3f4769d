// How fast bulk data (files) may go beside the video. Files are left to the
// data channel's own congestion control, which fills the line, until the
// video's delay-based estimate falls: then the line is congested, and files
// queued at its narrowest point cost the video its frames and chat its
// promptness. From then, for as long as the estimate keeps falling now and
// then, files get what the estimate leaves over the video. No clock of its
// own; not thread-safe: the owner serialises calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "rtc/bwe.h"

namespace tovc::rtc {

// Without a fall of the estimate for this long, files go unheld again.
inline constexpr Nanos bulkHoldTime = std::chrono::seconds(10);
// Held files still move at least this fast (bits per second).
inline constexpr int bulkFloor = 64'000;

class BulkPace {
 public:
  // One access unit of video as its packets went out.
  void OnVideoSent(Nanos now, std::size_t bytes);
  // The estimator's target after a feedback report.
  void OnEstimate(Nanos now, int target);
  // Bits per second that bulk data may take at `now`; 0 when not held.
  int Rate(Nanos now) const;

 private:
  double videoRate(Nanos now) const;

  std::optional<int> target_;
  std::optional<Nanos> lastFall_;
  std::deque<std::pair<Nanos, std::size_t>> video_;  // sent in the last window
};

}  // namespace tovc::rtc
