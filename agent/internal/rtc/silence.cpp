#include "rtc/silence.h"

namespace tovc::rtc {

bool SilenceWatch::Silent(base::Clock::time_point now, std::vector<std::uint64_t> marks) {
  if (!heard_ || marks != marks_) {
    heard_ = now;
    marks_ = std::move(marks);
    return false;
  }
  return now - *heard_ >= limit_;
}

}  // namespace tovc::rtc
