/*
 * Checks CandidateLine against an offer with three sections: video0, application1 and a2, at
 * indexes 0, 1 and 2. The cases vary the BUNDLE group and show whether sdpMLineIndex or sdpMid
 * decides, how a bundled line maps to the group's first section, and which error text an unknown
 * mid or line gives.
 */
#include "rtc/candidates.h"

#include <gtest/gtest.h>

namespace tovc::rtc {
namespace {

sdpcheck::Description offer(const std::string& group) {
  // Only the group line differs between offers, and it sits before every section.
  return *sdpcheck::Parse("v=0\r\n" + group +
                          "m=video 9 RTP 102\r\na=mid:video0\r\nm=application 9 UDP/DTLS/SCTP "
                          "x\r\na=mid:application1\r\nm=audio 9 RTP 0\r\na=mid:a2\r\n");
}

// Every section of the bundle shares the transport of its first one, which
// a browser that rejected that section never names in its candidates.
TEST(CandidateLine, IsTheLineOfTheTransport) {
  struct Case {
    const char* name;
    std::optional<std::string> mid;
    std::optional<std::uint16_t> line;
    std::string group;
    base::Result<std::size_t> want;
  };
  const std::string both = "a=group:BUNDLE video0 application1\r\n";
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, both, 0},
      {"line wins over mid", "a2", 1, "", 1},
      {"mid", "a2", std::nullopt, both, 2},
      {"bundled line", std::nullopt, 1, both, 0},
      {"bundled mid", "application1", std::nullopt, both, 0},
      {"bundle tagged by the data section", "video0", std::nullopt, "a=group:BUNDLE application1 video0\r\n",
       1},
      {"no bundle", "application1", std::nullopt, "", 1},
      {"unknown mid", "x", std::nullopt, both, base::Fail("unknown media id")},
      {"unknown line", std::nullopt, 3, both, base::Fail("unknown media line")},
  };
  for (const Case& c : cases) {
    // The candidate text is the same in every case; only its mid and line change.
    auto got = CandidateLine({"candidate:1 1 udp 1 127.0.0.1 9 typ host", c.mid, c.line}, offer(c.group));
    // A mismatch in success or failure ends the test here, before either value is read.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      // Errors are compared by their text, the only part the cases state.
      EXPECT_EQ(got.error().Text(), c.want.error().Text()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovc::rtc
