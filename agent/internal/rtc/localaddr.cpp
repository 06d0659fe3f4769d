/*
 * Tells address families apart only by byte count: four bytes as IPv4, sixteen as IPv6, any other
 * length as not routable.
 */
#include "rtc/localaddr.h"

#include <algorithm>
#include <array>

namespace tovc::rtc {

bool IsRoutable(std::span<const std::uint8_t> a) {
  // 127/8 is loopback and 169.254/16 is link-local.
  if (a.size() == 4) return a[0] != 127 && !(a[0] == 169 && a[1] == 254);
  if (a.size() != 16) return false;
  constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool linkLocal = a[0] == 0xFE && (a[1] & 0xC0) == 0x80;  // fe80::/10
  return !linkLocal && !std::ranges::equal(a, loopback);
}

}  // namespace tovc::rtc
