// Tells a peer that has fallen silent from one that is merely idle. An ICE
// agent that never gives up on a selected pair (libnice) keeps a connection
// "connected" for ever after the peer's packets stop; this watch notices
// instead. It is fed, now and then, one mark per socket of the connection
// that changes whenever the socket receives anything — keep-alive checks
// included, so an idle peer that still answers them is never silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/context.h"

namespace tovc::rtc {

// Nothing received for this long: the connection has failed (ICE's
// "disconnected" after 5 s, plus the 25 s that it waits for the peer to come
// back).
inline constexpr std::chrono::milliseconds silentPeerLimit = std::chrono::seconds(30);

class SilenceWatch {
 public:
  explicit SilenceWatch(std::chrono::milliseconds limit) : limit_(limit) {}

  // Takes the sockets' receive marks at `now`; true once none of them has
  // changed for the limit. The first call starts the count.
  bool Silent(base::Clock::time_point now, std::vector<std::uint64_t> marks);

 private:
  std::chrono::milliseconds limit_;
  std::optional<base::Clock::time_point> heard_;
  std::vector<std::uint64_t> marks_;
};

}  // namespace tovc::rtc
