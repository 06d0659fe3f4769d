/*
 * Unit tests for the answer check and the two offer rewrites, all run against one offer: video0
 * then application1, both on port 9 and bundled in that order. Each PrepareAnswer case builds an
 * answer as text and passes it with the parsed offer. It then either reparses the result with
 * sdpcheck, to check the BUNDLE group, ports, direction and transport attributes, or compares the
 * exact error text. The offer is parsed afresh for each test, so no test shares state with
 * another.
 */
#include "rtc/answer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovc::rtc {
namespace {

// The offer every test uses: video is sendonly with H.264 as payload 102, the data section carries
// an sctp-port, and the group lists video0 before application1.
const char* offerText =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\na=sendonly\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:application1\r\n"
    "a=sctp-port:5000\r\n";

// Parses offerText on every call, so each test gets a Description of its own.
sdpcheck::Description offer() { return *sdpcheck::Parse(offerText); }

TEST(PrepareAnswer, AcceptedAnswerPassesUnchanged) {
  // The offer read as an answer: kinds and mids match in order and no section is on port 0, so
  // nothing is rewritten and the output equals the input byte for byte.
  std::string answer = std::string(offerText);
  auto got = PrepareAnswer(answer, offer());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, answer);
}

TEST(PrepareAnswer, RejectedVideoBecomesInactiveAndBundled) {
  // A browser rejecting video: port 0, recvonly, and a group naming only application1.
  std::string answer =
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE application1\r\n"
      "m=video 0 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\na=recvonly\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:application1\r\n";
  auto got = PrepareAnswer(answer, offer());
  ASSERT_TRUE(got) << got.error().Text();
  auto d = sdpcheck::Parse(*got);
  ASSERT_TRUE(d);
  // The group is replaced by the offer's, with both mids in the offer's order.
  EXPECT_EQ(d->SessionAttrs, std::vector<std::string>{"group:BUNDLE video0 application1"});
  // The rejected section moves from port 0 to 9, and recvonly gives way to inactive, so
  // VideoAccepted reads it as off.
  EXPECT_EQ(d->Sections[0].Port, 9);
  EXPECT_TRUE(sdpcheck::HasAttr(d->Sections[0], "inactive"));
  EXPECT_FALSE(sdpcheck::HasAttr(d->Sections[0], "recvonly"));
  EXPECT_FALSE(sdpcheck::VideoAccepted(*got, "video0"));
}

TEST(PrepareAnswer, BundleGroupIsTheOffers) {
  for (const char* group :
       {"a=group:BUNDLE application1 video0\r\n", "a=group:BUNDLE application1\r\n", ""}) {
    // Three answers (group reversed, group without video, no group at all), each with just a
    // version line and two sections; each one comes out with the offer's group.
    std::string answer = std::string("v=0\r\n") + group +
                         "m=video 9 RTP 102\r\na=mid:video0\r\n"
                         "m=application 9 UDP/DTLS/SCTP x\r\na=mid:application1\r\n";
    auto got = PrepareAnswer(answer, offer());
    ASSERT_TRUE(got) << group;
    EXPECT_EQ(sdpcheck::Parse(*got)->SessionAttrs,
              std::vector<std::string>{"group:BUNDLE video0 application1"})
        << group;
  }
}

// Both stacks take the bundle's transport from the offer's first section.
// An answer that tags another section (a browser rejecting video does, with
// credentials of its own on the rejected section that it never uses) has
// that section's transport and candidates moved there.
TEST(PrepareAnswer, TheAnswersTaggedTransportReachesTheOffersFirstSection) {
  // The data section carries the whole transport: ufrag DATA, fingerprint AA:BB, setup active, one
  // host candidate and the end mark.
  const std::string data =
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=ice-ufrag:DATA\r\na=ice-pwd:datapwd\r\n"
      "a=ice-options:trickle\r\na=fingerprint:sha-256 AA:BB\r\na=setup:active\r\na=mid:application1\r\n"
      "a=candidate:1 1 udp 1 127.0.0.1 5000 typ host\r\na=end-of-candidates\r\n";
  struct Case {
    const char* name;
    std::string group, video;
    bool videoOn;
  };
  // Case one rejects video but gives it credentials of its own (VIDE, CC:DD); case two accepts
  // video with no transport attributes and names application1 first.
  const Case cases[] = {
      {"video rejected with credentials of its own", "a=group:BUNDLE application1\r\n",
       "m=video 0 UDP/TLS/RTP/SAVPF 0\r\na=ice-ufrag:VIDE\r\na=ice-pwd:videopwd\r\n"
       "a=fingerprint:sha-256 CC:DD\r\na=setup:actpass\r\na=mid:video0\r\na=recvonly\r\n",
       false},
      {"video accepted, the data section tagged, video without a transport",
       "a=group:BUNDLE application1 video0\r\n",
       "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:video0\r\na=recvonly\r\na=rtpmap:102 H264/90000\r\n", true},
  };
  for (const Case& c : cases) {
    auto got = PrepareAnswer("v=0\r\n" + c.group + c.video + data, offer());
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    auto d = sdpcheck::Parse(*got);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->SessionAttrs, std::vector<std::string>{"group:BUNDLE video0 application1"}) << c.name;
    const auto& video = d->Sections[0];
    EXPECT_EQ(video.Port, 9) << c.name;
    // Each of the data section's transport attributes must appear exactly once on the video
    // section, so they are moved there and not added twice.
    for (const char* attr : {"ice-ufrag:DATA", "ice-pwd:datapwd", "fingerprint:sha-256 AA:BB", "setup:active",
                             "candidate:1 1 udp 1 127.0.0.1 5000 typ host", "end-of-candidates"}) {
      EXPECT_EQ(std::count(video.Attrs.begin(), video.Attrs.end(), attr), 1) << c.name << ": " << attr;
    }
    // The rejected section's own credentials must be gone, since the data section's replace them.
    for (const char* attr :
         {"ice-ufrag:VIDE", "ice-pwd:videopwd", "fingerprint:sha-256 CC:DD", "setup:actpass"}) {
      EXPECT_FALSE(sdpcheck::HasAttr(video, attr)) << c.name << ": " << attr;
    }
    // inactive appears only when video was rejected, and recvonly is kept only when it was
    // accepted.
    EXPECT_EQ(sdpcheck::HasAttr(video, "inactive"), !c.videoOn) << c.name;
    EXPECT_EQ(sdpcheck::HasAttr(video, "recvonly"), c.videoOn) << c.name;
    EXPECT_EQ(sdpcheck::VideoAccepted(*got, "video0"), c.videoOn) << c.name;
    const auto& app = d->Sections[1];
    // The data section keeps its ice-ufrag but loses its candidate, which now sits only on the
    // first section.
    EXPECT_TRUE(sdpcheck::HasAttr(app, "ice-ufrag")) << c.name;
    EXPECT_FALSE(sdpcheck::HasAttr(app, "candidate")) << c.name;
  }
}

// Each answer must fail with exactly the given text: a parse error, a mismatch in count, order or
// mid, or a rejected data section.
TEST(PrepareAnswer, RefusesAnswersThatDoNotFit) {
  struct Case {
    const char* name;
    std::string answer;
    const char* err;
  };
  const Case cases[] = {
      {"not SDP", "hello", "invalid answer: sdp: no version line"},
      {"one section missing",
       "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application1\r\n",
       "answer does not match the offer"},
      {"sections swapped",
       "v=0\r\nm=application 9 UDP/DTLS/SCTP x\r\na=mid:application1\r\nm=video 9 RTP "
       "102\r\na=mid:video0\r\n",
       "answer does not match the offer"},
      {"other mid",
       "v=0\r\nm=video 9 RTP 102\r\na=mid:x\r\nm=application 9 UDP/DTLS/SCTP x\r\na=mid:application1\r\n",
       "answer does not match the offer"},
      // Once ended the process: the rewriting looked for the field after the
      // port of a rejected video line.
      {"rejected video line without its other fields",
       "v=0\r\nm=video 0\r\na=mid:video0\r\nm=application 9 UDP/DTLS/SCTP x\r\na=mid:application1\r\n",
       "invalid answer: sdp: bad media line"},
      {"data rejected",
       "v=0\r\nm=video 9 RTP 102\r\na=mid:video0\r\nm=application 0 UDP/DTLS/SCTP "
       "x\r\na=mid:application1\r\n",
       "answer rejected the data channels"},
  };
  for (const Case& c : cases) {
    auto got = PrepareAnswer(c.answer, offer());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), c.err) << c.name;
  }
}

// Both stacks' layouts (data section bundle-only on port 0, or on a real
// port) are sent with the data section as the tag; an offer without a
// bundle is left alone.
TEST(WithDataTagged, DataSectionTagsTheBundle) {
  // A second layout: the data section on port 0 and bundle-only. The 15 is the length of
  // "m=application 9", which is overwritten in place.
  std::string dataBundleOnly = offerText;
  dataBundleOnly.replace(dataBundleOnly.find("m=application 9"), 15, "m=application 0");
  dataBundleOnly += "a=bundle-only\r\n";
  // Both layouts must come out the same way: application1 named first, video bundle-only on port
  // 0, and data on port 9 without bundle-only.
  for (const std::string& in : {std::string(offerText), dataBundleOnly}) {
    auto d = sdpcheck::Parse(WithDataTagged(in));
    ASSERT_TRUE(d);
    EXPECT_EQ(sdpcheck::BundleMids(*d), (std::vector<std::string>{"application1", "video0"}));
    EXPECT_EQ(d->Sections[0].Port, 0);
    EXPECT_TRUE(sdpcheck::HasAttr(d->Sections[0], "bundle-only"));
    EXPECT_EQ(d->Sections[1].Port, 9);
    EXPECT_FALSE(sdpcheck::HasAttr(d->Sections[1], "bundle-only"));
    // Tagging twice must give the same text as tagging once.
    EXPECT_EQ(WithDataTagged(WithDataTagged(in)), WithDataTagged(in));
  }
  // With the group line removed there is no data section in a BUNDLE group, so the text must come
  // back unchanged.
  std::string unbundled = offerText;
  unbundled.erase(unbundled.find("a=group:BUNDLE"),
                  std::string("a=group:BUNDLE video0 application1\r\n").size());
  EXPECT_EQ(WithDataTagged(unbundled), unbundled);
}

TEST(WithMaxMessageSize, AddedToTheDataSectionOnly) {
  // 262144 is 256 KiB; the attribute must become the data section's last attribute, and applying
  // it again must not add a second one.
  auto got = WithMaxMessageSize(offerText, 262144);
  auto d = sdpcheck::Parse(got);
  ASSERT_TRUE(d);
  EXPECT_FALSE(sdpcheck::HasAttr(d->Sections[0], "max-message-size"));
  EXPECT_EQ(d->Sections[1].Attrs.back(), "max-message-size:262144");
  EXPECT_EQ(WithMaxMessageSize(got, 262144), got);
}

}  // namespace
}  // namespace tovc::rtc
