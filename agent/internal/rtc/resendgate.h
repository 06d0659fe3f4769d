// Resends of one video packet no closer together than a window. A console
// that can't measure the round trip (it only receives) asks again for a
// missing packet every 100 ms; while the line's queue holds more than that,
// each loss is answered several times over, and the resends fill the very
// queue whose overflow lost the packet: the loss feeds itself until the
// picture stops. Thread-safe: the stack asks from its own threads.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "rtc/bwe.h"

namespace tovc::rtc {

inline constexpr Nanos resendWindow = std::chrono::milliseconds(250);

class ResendGate {
 public:
  // Whether packet `seq` may be sent again at `now`; a yes counts as sent.
  bool Allow(std::uint16_t seq, Nanos now);

 private:
  struct resend {
    std::uint16_t seq = 0;
    bool used = false;
    Nanos at{};
  };
  std::mutex mu_;
  // By sequence number modulo the size: 4,096 packets are about 5 MB of
  // video, far more than leave in a window.
  std::array<resend, 4096> last_{};
};

}  // namespace tovc::rtc
