/*
 * Feeds raw address bytes to IsRoutable, covering IPv4 loopback, the 169.254 edge, IPv6 loopback,
 * both ends of fe80::/10 and lengths other than 4 and 16.
 */
#include "rtc/localaddr.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovc::rtc {
namespace {

TEST(IsRoutable, LoopbackAndLinkLocalAreNot) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> addr;
    bool routable;
  };
  const Case cases[] = {
      {"192.168.1.5", {192, 168, 1, 5}, true},
      {"127.0.0.1", {127, 0, 0, 1}, false},
      {"127.255.0.9", {127, 255, 0, 9}, false},
      {"169.254.3.4", {169, 254, 3, 4}, false},
      {"169.253.3.4", {169, 253, 3, 4}, true},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"fe80::1", {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"febf::1", {0xFE, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"fec0::1", {0xFE, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {"2001:db8::1", {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {"no address", {}, false},
      {"five bytes", {10, 0, 0, 1, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRoutable(c.addr), c.routable) << c.name;
}

}  // namespace
}  // namespace tovc::rtc
