// The video's pacer. A picture leaves as a burst no longer than a few
// milliseconds of the line, then at the estimate: a key frame
// many times the size of a narrow link's queue otherwise arrives there all
// at once and most of it is dropped, and every retransmission of it again.
// No clock of its own; not thread-safe: the one thread sending video owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "rtc/bwe.h"

namespace tovc::rtc {

// Pictures leave at the estimate: the encoder aims at 90 % of it, and one
// that can't make the picture that small (a 1080p screen of scrolling text
// at 1 Mbit/s) is held to it instead of overfilling the line, whose losses
// the console then asks for again and again.
inline constexpr double paceFactor = 1.0;
// A burst of this long at the pace goes at once (ordinary pictures at a
// good estimate are not held at all)...
inline constexpr Nanos paceBurst = std::chrono::milliseconds(20);
// ...and never less than this many bytes, a few packets.
inline constexpr std::size_t paceBurstMin = 4'000;
// However low the estimate, one picture is spread over no more than this:
// a whole new 1080p screen of text at the fine quantiser of a still desktop
// is about 500 kB, 8 s of a 500 kbit/s estimate.
inline constexpr Nanos paceSpreadMax = std::chrono::seconds(8);

class VideoPacer {
 public:
  // The pace for a picture of `bytes` at the estimate `estimate` (bits per
  // second; 0: no estimate, nothing is paced).
  static double Rate(std::size_t bytes, int estimate);
  // When `bytes` more may leave at `bps`: `now` while what has gone in the
  // last moments is within the burst.
  Nanos When(std::size_t bytes, Nanos now, double bps);
  // `bytes` left at `now`.
  void Sent(std::size_t bytes, Nanos now, double bps);

 private:
  void drain(Nanos now, double bps);
  double level_ = 0;  // bits not yet drained at the pace
  std::optional<Nanos> at_;
};

}  // namespace tovc::rtc
