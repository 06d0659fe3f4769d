#include "rtc/twcc.h"

#include <gtest/gtest.h>

#include "rtc/h264pay.h"

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;
using base::Bytes;

TEST(TransportSeq, StampsTheExtensionOurPayloaderReserves) {
  H264Payloader pay(102, 0x11223344, 3);
  Bytes au{0, 0, 0, 1, 0x65, 1, 2, 3};
  auto pkts = pay.Packetize(au, 0ns);
  ASSERT_EQ(pkts.size(), 1u);
  Bytes& p = pkts[0];
  ASSERT_TRUE(StampTransportSeq(p, 3, 0xABCD));
  // Header, 0xBEDE profile, one word, element id 3 with two bytes.
  EXPECT_EQ(p[12], 0xBE);
  EXPECT_EQ(p[16], 0x31);
  EXPECT_EQ(p[17], 0xAB);
  EXPECT_EQ(p[18], 0xCD);
  EXPECT_EQ(p[20], 0x65);  // the payload is untouched
  EXPECT_FALSE(StampTransportSeq(p, 4, 1)) << "no element with that id";

  H264Payloader plain(102, 1, 0);
  Bytes bare = plain.Packetize(au, 0ns)[0];
  EXPECT_FALSE(StampTransportSeq(bare, 3, 1));
  Bytes cut(p.begin(), p.begin() + 18);
  EXPECT_FALSE(StampTransportSeq(cut, 3, 1)) << "extension runs past the end";
}

TEST(TransportSeq, StampedBesideAZeroPlayoutDelay) {
  H264Payloader pay(102, 0x11223344, 3, 4);
  Bytes au{0, 0, 0, 1, 0x65, 1, 2, 3};
  Bytes p = pay.Packetize(au, 0ns)[0];
  ASSERT_TRUE(StampTransportSeq(p, 3, 0xABCD));
  // Two words: id 3 with two bytes, id 4 with three zero bytes, padding.
  const Bytes want{0xBE, 0xDE, 0, 2, 0x31, 0xAB, 0xCD, 0x42, 0, 0, 0, 0, 0x65};
  EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 25), want);
}

// Base 100, six packets: a run of two received with small deltas, then a
// two-bit vector: lost, large (negative) delta, small delta, lost.
Bytes report() {
  // clang-format off
  return Bytes{
      0x8F, 205, 0, 7,          // V=2, FMT=15, RTPFB, 8 words
      0, 0, 0, 1, 0, 0, 0, 2,   // sender and media SSRC
      0, 100, 0, 6,             // base sequence number, status count
      0, 0, 2, 0,               // reference time 2 × 64 ms, feedback count
      0x20, 2,                  // run length: symbol 1, two packets
      0b1100'1001, 0,           // two-bit vector: 0 2 1 0 0 0 0
      4, 8,                     // small deltas: 1 ms, 2 ms
      0xFF, 0xFC,               // large delta: −1 ms
      40,                       // small delta: 10 ms
      0, 0, 0,                  // padding to the word
  };
  // clang-format on
}

TEST(TransportFeedback, ReadsRunsVectorsAndDeltas) {
  Bytes r = report();
  auto got = ParseTransportFeedback(r);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 6u);
  std::vector<std::optional<Nanos>> want{129ms, 131ms, std::nullopt, 130ms, 140ms, std::nullopt};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*got)[i].Seq, 100 + i);
    EXPECT_EQ((*got)[i].Arrival, want[i]) << i;
  }

  int seen = 0;
  Bytes compound = {0x80, 200, 0, 1, 0, 0, 0, 1};  // another RTCP packet first
  compound.insert(compound.end(), r.begin(), r.end());
  ForEachTransportFeedback(compound, [&](const std::vector<ReportedPacket>& p) {
    EXPECT_EQ(p.size(), 6u);
    ++seen;
  });
  EXPECT_EQ(seen, 1);
}

TEST(TransportFeedback, RefusesTruncatedAndForeignPackets) {
  Bytes r = report();
  for (std::size_t n = 0; n < r.size() - 3; ++n) {
    Bytes cut(r.begin(), r.begin() + n);
    if (n >= 4) cut[3] = static_cast<std::uint8_t>((n + 3) / 4 - 1);
    EXPECT_FALSE(ParseTransportFeedback(cut)) << n;
  }
  Bytes pli = r;
  pli[0] = 0x81;  // FMT 1 of RTPFB is a generic NACK, not ours
  EXPECT_FALSE(ParseTransportFeedback(pli));
  Bytes reserved = r;
  reserved[20] = 0x60;  // run of the reserved symbol
  EXPECT_FALSE(ParseTransportFeedback(reserved));
  Bytes huge = r;
  huge[14] = 0xFF;  // 65,535 packets claimed, a few bytes given
  huge[15] = 0xFF;
  EXPECT_FALSE(ParseTransportFeedback(huge));
}

TEST(KeyFrameRequest, PLIAndFIRAnywhereInACompoundPacket) {
  const Bytes rr{0x80, 201, 0, 1, 0, 0, 0, 1};
  const Bytes pli{0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
  const Bytes fir{0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 7, 0, 0, 0};
  const Bytes remb{0x8F, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0};  // application layer feedback
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  EXPECT_TRUE(AsksForKeyFrame(cat({rr, pli})));
  EXPECT_TRUE(AsksForKeyFrame(cat({rr, fir})));
  EXPECT_FALSE(AsksForKeyFrame(cat({rr, remb, report()})));
  Bytes cut = cat({rr, pli});
  cut.resize(cut.size() - 1);  // the PLI claims more than is there
  EXPECT_FALSE(AsksForKeyFrame(cut));
}

TEST(SendHistory, MatchesReportsToWhatWasSent) {
  SendHistory h;
  h.Sent(65535, 1ms, 1000);
  h.Sent(0, 2ms, 900);
  h.Sent(5, 3ms, 800);
  std::vector<ReportedPacket> r{{65535, 10ms}, {0, std::nullopt}, {1, 12ms}, {5, 13ms}};
  auto fb = h.Feedback(r);
  ASSERT_EQ(fb.size(), 3u);  // 1 was never sent
  EXPECT_EQ(fb[0].SendTime, 1ms);
  EXPECT_EQ(fb[0].ArrivalTime, 10ms);
  EXPECT_EQ(fb[0].Size, 1000u);
  EXPECT_FALSE(fb[1].ArrivalTime);
  EXPECT_EQ(fb[2].Size, 800u);
  // A number reused after the history wrapped refers to the new packet only.
  h.Sent(5 + SendHistory::room, 20ms, 700);
  std::vector<ReportedPacket> old{{5, 14ms}};
  EXPECT_TRUE(h.Feedback(old).empty());
}

}  // namespace
}  // namespace tovc::rtc
