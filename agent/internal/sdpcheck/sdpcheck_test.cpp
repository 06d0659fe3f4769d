/*
 * Checks the SDP answer reader against hand-built descriptions. VideoAccepted is driven by a table
 * in which each case changes one line of a two-section answer. Parse is checked for the media-line
 * fields it demands and the error text it gives. BundleMids, SectionOf and InBundle are checked
 * for group order and first-match lookups. Each table loop tags its expectations with the case
 * name or line, so one run reports every failing case rather than stopping at the first.
 */
#include "sdpcheck/sdpcheck.h"

#include <gtest/gtest.h>

#include <string>

namespace tovc::sdpcheck {
namespace {

// Builds a two-section answer whose video section has mid "video0", format 102 and the given port
// text, with videoAttrs placed after its mid line; the caller's attributes must end in "\r\n"
// themselves. The port is a string so that non-numeric text such as "x" can reach the parser.
std::string answer(const std::string& videoPort, const std::string& videoAttrs) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 application1\r\n"
         "m=video " +
         videoPort + " UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\n" + videoAttrs +
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application1\r\n";
}

TEST(VideoAccepted, Cases) {
  struct Case {
    const char* name;
    std::string sdp;
    std::string mid;
    bool want;
  };
  // Payload 102 matches the single format on the m= line that answer builds, so this rtpmap
  // belongs to the offered format.
  const std::string h264 = "a=rtpmap:102 H264/90000\r\n";
  // Each case departs from the accepting baseline (port 9, H264/90000) in one way. For example,
  // "other mid" keeps an accepting section but asks about "video1", which no section carries, so
  // the result is false.
  const Case cases[] = {
      {"recvonly with H264", answer("9", "a=recvonly\r\n" + h264), "video0", true},
      {"lower-case codec name", answer("9", "a=recvonly\r\na=rtpmap:102 h264/90000\r\n"), "video0", true},
      {"no direction attribute", answer("9", h264), "video0", true},
      {"port 0", answer("0", "a=recvonly\r\n" + h264), "video0", false},
      {"inactive", answer("9", "a=inactive\r\n" + h264), "video0", false},
      {"sendonly", answer("9", "a=sendonly\r\n" + h264), "video0", false},
      {"no rtpmap", answer("9", "a=recvonly\r\n"), "video0", false},
      {"other codec", answer("9", "a=recvonly\r\na=rtpmap:96 VP8/90000\r\n"), "video0", false},
      {"H264 at another clock", answer("9", "a=recvonly\r\na=rtpmap:102 H264/48000\r\n"), "video0", false},
      {"other mid", answer("9", "a=recvonly\r\n" + h264), "video1", false},
      {"not SDP", "hello", "video0", false},
      {"empty", "", "video0", false},
      {"bad port", answer("x", h264), "video0", false},
      {"bare LF line ends", "v=0\nm=video 9 RTP/AVP 102\na=mid:0\na=rtpmap:102 H264/90000\n", "0", true},
  };
  // The case name goes into the failure message, so a failed row names its scenario.
  for (const Case& c : cases) EXPECT_EQ(VideoAccepted(c.sdp, c.mid), c.want) << c.name;
}

// With two mid lines only the first becomes the section's Mid, so "b" matches no section even
// though its line is present.
TEST(VideoAccepted, FirstMidAttributeCounts) {
  std::string sdp = "v=0\r\nm=video 9 RTP/AVP 102\r\na=mid:a\r\na=mid:b\r\na=rtpmap:102 H264/90000\r\n";
  EXPECT_TRUE(VideoAccepted(sdp, "a"));
  EXPECT_FALSE(VideoAccepted(sdp, "b"));
}

// A section with no mid line has an empty Mid, so looking up "" finds it and the H264 rtpmap then
// accepts.
TEST(VideoAccepted, MissingMidMatchesEmpty) {
  EXPECT_TRUE(VideoAccepted("v=0\r\nm=video 9 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\n", ""));
}

// The stack needs every field of a media line; a peer's answer that leaves
// one out never reaches it.
TEST(Parse, MediaLinesNeedEveryField) {
  // A null err means the line must parse; otherwise both the failure and its exact text are
  // checked.
  struct Case {
    const char* line;
    const char* err;  // nullptr: parses
  };
  // "9/2" (port with a count) parses, while "9/" fails. 65536 is one past the largest 16-bit port
  // and fails. A doubled space leaves an empty field, which counts as a bad media line rather than
  // a bad port.
  const Case cases[] = {
      {"m=video 0 RTP/AVP 102", nullptr},
      {"m=video 9/2 RTP/AVP 102 103", nullptr},
      {"m=video 0", "sdp: bad media line"},
      {"m=video 0 ", "sdp: bad media line"},
      {"m=video 9 RTP/AVP", "sdp: bad media line"},
      {"m=video", "sdp: bad media line"},
      {"m= 9 RTP/AVP 102", "sdp: bad media line"},
      {"m=video  9 RTP/AVP 102", "sdp: bad media line"},
      {"m=video 9x RTP/AVP 102", "sdp: bad media port"},
      {"m=video -1 RTP/AVP 102", "sdp: bad media port"},
      {"m=video 65536 RTP/AVP 102", "sdp: bad media port"},
      {"m=video 99999999999 RTP/AVP 102", "sdp: bad media port"},
      {"m=video 9/ RTP/AVP 102", "sdp: bad media port"},
  };
  for (const Case& c : cases) {
    auto d = Parse(std::string("v=0\r\n") + c.line + "\r\n");
    if (!c.err) {
      EXPECT_TRUE(d) << c.line;
      continue;
    }
    // ASSERT rather than EXPECT, because error() may be read only from a failed result.
    ASSERT_FALSE(d) << c.line;
    EXPECT_EQ(d.error().Text(), c.err) << c.line;
  }
}

TEST(Parse, SectionsAndSessionAttributes) {
  // Only the "a=group" line becomes a session attribute; the o=, s= and t= lines are kept nowhere,
  // and c= does not land in a section's Attrs.
  auto d = Parse(answer("0", "a=inactive\r\n"));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Sections.size(), 2u);
  EXPECT_EQ(d->SessionAttrs, std::vector<std::string>{"group:BUNDLE video0 application1"});
  EXPECT_EQ(d->Sections[0].Kind, "video");
  EXPECT_EQ(d->Sections[0].Port, 0);
  EXPECT_TRUE(HasAttr(d->Sections[0], "inactive"));
  // "mid" matches through the "mid:video0" name:value form, while "mi" does not, so HasAttr
  // compares whole names and not prefixes.
  EXPECT_TRUE(HasAttr(d->Sections[0], "mid"));
  EXPECT_FALSE(HasAttr(d->Sections[0], "mi"));
  EXPECT_EQ(d->Sections[1].Mid, "application1");
}

TEST(BundleMids, InTheGroupsOrder) {
  using Mids = std::vector<std::string>;
  // A group with no mids and a doubled space both give no empty entries. A non-BUNDLE group before
  // the BUNDLE one is ignored, and the mids keep the group's order ("b" before "a").
  const std::pair<const char*, Mids> cases[] = {
      {"", {}},
      {"a=group:BUNDLE\r\n", {}},
      {"a=group:BUNDLE application1\r\n", {"application1"}},
      {"a=group:BUNDLE 0  video0\r\n", {"0", "video0"}},
      {"a=group:LS x y\r\na=group:BUNDLE b a\r\n", {"b", "a"}},
  };
  for (const auto& [group, mids] : cases) {
    auto d = Parse(std::string("v=0\r\n") + group + "m=video 9 RTP 102\r\n");
    ASSERT_TRUE(d) << group;
    EXPECT_EQ(BundleMids(*d), mids) << group;
  }
}

// Lookups by mid: the first section wins, a missing mid has no section, and
// only the group's mids are in the bundle (not a prefix, not a section
// outside the group).
TEST(SectionOf, AndInBundle) {
  // Sections 0 and 2 share mid video0, and "audio" is outside the group. The empty lookup misses
  // because every section here has a mid.
  auto d = Parse(
      "v=0\r\na=group:BUNDLE data video0\r\n"
      "m=video 9 RTP 102\r\na=mid:video0\r\nm=application 9 DTLS x\r\na=mid:data\r\n"
      "m=video 9 RTP 102\r\na=mid:video0\r\nm=audio 9 RTP 0\r\na=mid:audio\r\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(SectionOf(*d, "video0"), 0u);
  EXPECT_EQ(SectionOf(*d, "data"), 1u);
  EXPECT_EQ(SectionOf(*d, "audio"), 3u);
  EXPECT_EQ(SectionOf(*d, "vid"), std::nullopt);
  EXPECT_EQ(SectionOf(*d, ""), std::nullopt);
  EXPECT_TRUE(InBundle(*d, "data"));
  EXPECT_TRUE(InBundle(*d, "video0"));
  EXPECT_FALSE(InBundle(*d, "audio"));
  EXPECT_FALSE(InBundle(*d, "vid"));
  // Without any BUNDLE group, no mid is in the bundle, even one whose section exists.
  EXPECT_FALSE(InBundle(*Parse("v=0\r\nm=video 9 RTP 102\r\na=mid:video0\r\n"), "video0"));
}

}  // namespace
}  // namespace tovc::sdpcheck
