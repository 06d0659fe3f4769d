// The transport on its own: errors before Start, the offer it makes, Close;
// and the local-address check that decides whether ICE binds to loopback.
#include <gtest/gtest.h>

#include "rtc/backends_test.h"
#include "rtc/localaddr.h"
#include "rtc/rtc.h"
#include "sdpcheck/sdpcheck.h"

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;
using base::Bytes;

class Transport : public ::testing::TestWithParam<testing::Backend> {};

TEST_P(Transport, BeforeStart) {
  auto tr = GetParam().make();
  const Bytes x{1};
  EXPECT_EQ(tr->SetAnswer("v=0").error().Text(), "not started");
  EXPECT_EQ(tr->AddCandidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host", "0", 0}).error().Text(),
            "not started");
  EXPECT_EQ(tr->Send("ctl", x, true).error().Text(), "no such channel");
  EXPECT_EQ(tr->SendScreen(x).error().Text(), "not started");
  EXPECT_EQ(tr->SendVideo(base::Background(), x, 0ns).error().Text(), "no video track");
  EXPECT_EQ(tr->Buffered(), 0u);
  EXPECT_EQ(tr->ChannelBuffered("ctl"), 0u);
  EXPECT_FALSE(tr->HasVideo());
  EXPECT_EQ(dynamic_cast<session::BitrateTarget&>(*tr).TargetBitrate(), 0);
  auto& flow = dynamic_cast<session::BulkFlow&>(*tr);
  EXPECT_EQ(flow.WaitChannelRoom(base::Background(), "file").error().Text(), "no such channel");
  EXPECT_EQ(flow.BulkRate(), 0);
  EXPECT_FALSE(tr->Done()->Closed());
  EXPECT_FALSE(tr->ScreenOpen()->Closed());
}

TEST_P(Transport, OfferHasOneSendOnlyH264TrackAndTheDataSection) {
  auto tr = GetParam().make();
  auto offer =
      tr->Start(base::Background(), {{{"stun:127.0.0.1:3478"}, "", ""}, {{"turn:127.0.0.1:3478"}, "u", "p"}},
                [](std::optional<session::Candidate>) {});
  ASSERT_TRUE(offer) << offer.error().Text();
  auto d = sdpcheck::Parse(*offer);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Sections.size(), 2u) << *offer;
  const auto& video = d->Sections[0];
  EXPECT_EQ(video.Kind, "video");
  auto has = [&](const sdpcheck::Media& m, const std::string& attr) {
    return std::find(m.Attrs.begin(), m.Attrs.end(), attr) != m.Attrs.end();
  };
  for (const char* attr :
       {"sendonly", "rtpmap:102 H264/90000", "rtcp-fb:102 nack", "rtcp-fb:102 nack pli",
        "rtcp-fb:102 transport-cc",
        "extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
        "extmap:4 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"}) {
    EXPECT_TRUE(has(video, attr)) << attr << "\n" << *offer;
  }
  bool fmtp = std::any_of(video.Attrs.begin(), video.Attrs.end(), [](const std::string& a) {
    return a.starts_with("fmtp:102 ") && a.find("packetization-mode=1") != std::string::npos &&
           a.find("profile-level-id=42e028") != std::string::npos &&
           a.find("level-asymmetry-allowed=1") != std::string::npos;
  });
  EXPECT_TRUE(fmtp) << *offer;
  EXPECT_EQ(d->Sections[1].Kind, "application");
  EXPECT_TRUE(has(d->Sections[1], "max-message-size:262144"));
  EXPECT_EQ(offer->find("m=audio"), std::string::npos);
  EXPECT_TRUE(tr->HasVideo());
  EXPECT_EQ(dynamic_cast<session::BitrateTarget&>(*tr).TargetBitrate(), 2'500'000);

  EXPECT_EQ(tr->Start(base::Background(), {}, nullptr).error().Text(), "already started");
  EXPECT_EQ(tr->SetAnswer("not sdp").error().Text(), "invalid answer: sdp: no version line");
  EXPECT_TRUE(tr->AddCandidate({"candidate:1 1 UDP 1 host.local 9 typ host", "video0", std::nullopt}));
  EXPECT_EQ(
      tr->AddCandidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host", "nope", std::nullopt}).error().Text(),
      "unknown media id");

  ASSERT_TRUE(tr->Close());
  EXPECT_TRUE(tr->Done()->Closed());
  EXPECT_TRUE(tr->Close());
  EXPECT_EQ(tr->Start(base::Background(), {}, nullptr).error().Text(), "closed");
}

// A session ended while its first offer is still being made (a fresh DTLS
// certificate takes long under sanitizers) ends Start with the context's
// error instead of the offer's time limit, and leaves the transport done.
TEST_P(Transport, StartEndsWithTheSessionsContext) {
  auto tr = GetParam().make();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto offer = tr->Start(ctx, {}, [](std::optional<session::Candidate>) {});
  ASSERT_FALSE(offer.has_value());
  EXPECT_TRUE(offer.error().Is(base::ErrCanceled)) << offer.error().Text();
  EXPECT_TRUE(tr->Done()->Closed());
  EXPECT_EQ(tr->SetAnswer("v=0").error().Text(), "not started");
  EXPECT_TRUE(tr->Close());
}

TEST_P(Transport, DestroyedWithoutClose) {
  auto tr = GetParam().make();
  ASSERT_TRUE(tr->Start(base::Background(), {}, nullptr));
  tr.reset();  // must stop its threads and release the connection
}

// The test runs in a network namespace that has only loopback.
TEST(LocalAddress, LoopbackAloneIsNotRoutable) { EXPECT_FALSE(HasRoutableAddress()); }

INSTANTIATE_TEST_SUITE_P(Backends, Transport, ::testing::ValuesIn(testing::Backends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tovc::rtc
