// How fast bulk data (files) may go beside the video. The video's frames come
// first: they carry the latency. While the video is idle (a still screen, or
// still frames in place of video) files are left to the data channel's own
// congestion control, which fills the line. While it is busy (the screen is
// changing) files are kept under a ceiling that leaves the encoder its share
// of a machine short of CPU, and once the video's delay-based estimate has
// fallen (the line is congested: files queued at its narrowest point cost the
// video its frames and chat its promptness) they get what the estimate leaves
// over the video for as long as the video stays busy. No clock of its own;
// not thread-safe: the owner serialises calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "rtc/bwe.h"

namespace tovc::rtc {

// A fall of the estimate holds busy video's files this long, and beyond for
// as long as the video stays busy without a pause.
inline constexpr Nanos bulkHoldTime = std::chrono::seconds(10);
// Held files still move at least this fast (bits per second), and never get
// less than this share of the estimate or of the video's own rate, whichever
// is more: the video's encoder follows the estimate (or outruns it, when it
// can't make the picture that small), so "what it leaves" alone would be
// next to nothing, and SCTP sending that little into a full queue stalls on
// its retransmission timer.
inline constexpr int bulkFloor = 64'000;
inline constexpr double bulkShare = 0.25;
// Files beside busy video on an uncongested line: 20 MB in about 3.3 s.
inline constexpr int bulkLiveCeiling = 48'000'000;
// The video is busy with at least this many frames in the last second; a
// still screen sends about one.
inline constexpr int videoBusyFrames = 4;

class BulkPace {
 public:
  // One access unit of video as its packets went out.
  void OnVideoSent(Nanos now, std::size_t bytes);
  // The estimator's target after a feedback report.
  void OnEstimate(Nanos now, int target);
  // Bits per second that bulk data may take at `now`; 0 when not limited.
  int Rate(Nanos now) const;

 private:
  int frames(Nanos now) const;
  double videoRate(Nanos now) const;
  bool held(Nanos now) const;

  std::optional<int> target_;
  std::optional<Nanos> lastFall_;
  std::optional<Nanos> busySince_;                   // start of the video's busy run
  std::deque<std::pair<Nanos, std::size_t>> video_;  // sent in the last window
};

}  // namespace tovc::rtc
