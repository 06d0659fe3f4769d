// What a socket has received, as a mark that changes whenever a datagram
// (UDP) or segment (TCP) arrives on it, whoever reads it.
#pragma once

#include <cstdint>
#include <optional>

namespace tovc::rtc {

// The mark of socket `fd`: 0 before anything arrived; nothing for a socket
// of another kind, or when the system cannot tell.
std::optional<std::uint64_t> ReceiveMark(int fd);

}  // namespace tovc::rtc
