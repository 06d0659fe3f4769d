/*
 * Drives one gate through a timed series of requests and checks, for each, whether a resend is
 * allowed.
 */
#include "rtc/resendgate.h"

#include <gtest/gtest.h>

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;

// Only a yes restarts the window, so the ask at 400 ms is still measured from the resend at 250
// ms. 7 + 4096 falls in slot 7 and replaces it, so 7 is new again at 401 ms.
TEST(ResendGate, OnePacketAtMostOnceAWindow) {
  struct tc {
    const char* what;
    std::uint16_t seq;
    Nanos at;
    bool allowed;
  } steps[] = {
      {"the first request", 7, 1s, true},
      {"asked again 100 ms later", 7, 1s + 100ms, false},
      {"another packet meanwhile", 8, 1s + 100ms, true},
      {"just inside the window", 7, 1s + 249ms, false},
      {"a window after the resend", 7, 1s + 250ms, true},
      {"a window after the refused ask, not after the resend", 7, 1s + 400ms, false},
      {"the number that shares its slot", 7 + 4096, 1s + 400ms, true},
      {"which took the slot: the first is new again", 7, 1s + 401ms, true},
      {"across the wrap of the numbers", 65535, 2s, true},
      {"", 0, 2s, true},
      {"", 65535, 2s + 10ms, false},
  };
  ResendGate g;
  for (const auto& s : steps) EXPECT_EQ(g.Allow(s.seq, s.at), s.allowed) << s.what << " (" << s.seq << ")";
}

}  // namespace
}  // namespace tovc::rtc
