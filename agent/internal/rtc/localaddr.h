// Whether this machine has an address other than loopback and link-local
// ones. ICE gathers no loopback candidates unless asked to, so a machine
// without any other address (a sealed test network) asks for them.
#pragma once

#include <cstdint>
#include <span>

namespace tovc::rtc {

bool HasRoutableAddress();

// Whether an address in network byte order, 4 bytes (IPv4) or 16 (IPv6), is
// neither loopback nor link-local; other sizes are not addresses.
bool IsRoutable(std::span<const std::uint8_t> addr);

}  // namespace tovc::rtc
