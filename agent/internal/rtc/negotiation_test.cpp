/*
 * Drives Negotiation through the order a session uses: candidates before the offer, Offered, early
 * candidates, Answered and late candidates. A second test checks answers and local candidate
 * naming. The offer bundles video0 and application1.
 */
#include "rtc/negotiation.h"

#include <gtest/gtest.h>

namespace tovc::rtc {
namespace {

const char* offerText =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:video0\r\na=sendonly\r\na=rtpmap:102 H264/90000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application1\r\n";

// The candidate carries only a mid, with no line index.
session::Candidate remote(const char* text, std::optional<std::string> mid) {
  return {text, mid, std::nullopt};
}

// Candidates that come before the answer wait for it; an end of candidates
// and mDNS names never reach the stack.
TEST(Negotiation, CandidatesWaitForTheAnswer) {
  Negotiation n;
  // Before Offered, Gate fails.
  EXPECT_EQ(n.Gate(remote("candidate:1 1 udp 1 127.0.0.1 9 typ host", "video0")).error().Text(),
            "not started");
  ASSERT_TRUE(n.Offered(offerText));
  // The end of candidates and an mDNS name are dropped without error.
  for (const char* dropped : {"", "candidate:1 1 udp 1 x.local 9 typ host"}) {
    auto got = n.Gate(remote(dropped, "video0"));
    ASSERT_TRUE(got) << dropped;
    EXPECT_FALSE(*got) << dropped;
  }
  auto early = n.Gate(remote("a=candidate:1 1 udp 1 127.0.0.1 9 typ host", "application1"));
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  // A mid that is not in the offer is an error, not a held candidate.
  EXPECT_EQ(n.Gate(remote("candidate:2 1 udp 1 127.0.0.1 9 typ host", "x")).error().Text(),
            "unknown media id");

  auto held = n.Answered();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].text, "candidate:1 1 udp 1 127.0.0.1 9 typ host");
  EXPECT_EQ(held[0].line, 0u);
  EXPECT_EQ(held[0].mid, "video0");
  auto late = n.Gate(remote("candidate:3 1 udp 1 127.0.0.1 9 typ host", "application1"));
  // After the answer a candidate passes straight through and is not added to the held list.
  ASSERT_TRUE(late && *late);
  EXPECT_EQ((*late)->mid, "video0");
  EXPECT_TRUE(n.Answered().empty());
}

TEST(Negotiation, AnswerAndLocalCandidates) {
  Negotiation n;
  EXPECT_EQ(n.Prepare(offerText).error().Text(), "not started");
  EXPECT_EQ(n.Offered("nonsense").error().Text(), "create offer: unreadable offer");
  ASSERT_TRUE(n.Offered(offerText));

  std::string accepted = offerText;
  // recvonly in the answer accepts our video.
  accepted.replace(accepted.find("sendonly"), 8, "recvonly");
  auto a = n.Prepare(accepted);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->video);
  std::string rejected = accepted;
  // Port 0 rejects the video section; Prepare still succeeds, with video false.
  rejected.replace(rejected.find("m=video 9"), 9, "m=video 0");
  a = n.Prepare(rejected);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->video);
  // An answer with no sections does not match the offer.
  EXPECT_EQ(n.Prepare("v=0\r\n").error().Text(), "answer does not match the offer");

  // Our candidates are named as the section the sent offer tags, the data
  // section, whichever bundled section the stack names.
  auto sent = n.Offered(offerText);
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->find("a=group:BUNDLE application1 video0"), std::string::npos) << *sent;
  for (auto c : {n.Local("candidate:1", 0), n.Local("candidate:1", "video0")}) {
    EXPECT_EQ(c.SDPMid, "application1");
    EXPECT_EQ(c.SDPMLineIndex, 1);
  }
  auto byLine = n.Local("candidate:1", 1);
  EXPECT_EQ(byLine.SDPMid, "application1");
  EXPECT_EQ(byLine.SDPMLineIndex, 1);
  auto byMid = n.Local("candidate:1", "application1");
  EXPECT_EQ(byMid.SDPMid, "application1");
  EXPECT_EQ(byMid.SDPMLineIndex, 1);
}

}  // namespace
}  // namespace tovc::rtc
