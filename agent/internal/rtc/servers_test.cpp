#include "rtc/servers.h"

#include <gtest/gtest.h>

namespace tovc::rtc {
namespace {

TEST(StackServerURI, Schemes) {
  session::ICEServer s{{}, "user@x", "p:ss/w"};
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"stun:stun.example.net:3478", "stun://stun.example.net:3478"},
      {"turn:turn.example.net:3478?transport=udp",
       "turn://user%40x:p%3Ass%2Fw@turn.example.net:3478?transport=udp"},
      {"turns:turn.example.net:5349", "turns://user%40x:p%3Ass%2Fw@turn.example.net:5349"},
      {"http://example.net", std::nullopt},
      {"stun:", std::nullopt},
      {"nonsense", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StackServerURI(c.url, s), c.want) << c.url;
}

}  // namespace
}  // namespace tovc::rtc
