/*
 * Builds Annex B access units from synthetic NAL units, runs them through H264Payloader and parses
 * each RTP packet back into marker, sequence number, timestamp and payload, checking the fixed
 * header bytes on the way. The shape helper turns each payload into a short code, so the table
 * cases compare packet layouts. Other tests rebuild STAP-A and FU-A payloads byte for byte, follow
 * the sequence number through its wrap, and check RTPTime and SplitAnnexB on hand-made bytes.
 */
#include "rtc/h264pay.h"

#include <gtest/gtest.h>

#include <string>

namespace tovc::rtc {
namespace {

using base::Bytes;
using namespace std::chrono_literals;

// Every byte after the header is 0xAB, so only the type and the size vary; `size` must be at least
// 1 because the header goes in byte 0.
Bytes nal(std::uint8_t header, std::size_t size) {
  Bytes b(size, 0xAB);
  b[0] = header;
  return b;
}

// Each unit gets the four-byte start code 0,0,0,1.
Bytes annexB(std::initializer_list<Bytes> nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

struct Packet {
  bool marker;
  std::uint16_t seq;
  std::uint32_t ts;
  Bytes payload;
};

// The payloaders under test use payload type 102, SSRC 0x12345678, twcc id 3 and no playout-delay
// id. The header is therefore 12 bytes plus an 8-byte extension: 0xBEDE, a length of one word,
// 0x31 (id 3 with length field 1, meaning two data bytes), the two zero bytes and one byte of
// padding. The payload starts at byte 20.
Packet parse(const Bytes& p) {
  EXPECT_GE(p.size(), 20u);
  EXPECT_EQ(p[0], 0x90);  // version 2 with extension
  EXPECT_EQ(p[1] & 0x7F, 102);
  EXPECT_EQ((Bytes{p.begin() + 8, p.begin() + 12}), (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ((Bytes{p.begin() + 12, p.begin() + 20}), (Bytes{0xBE, 0xDE, 0, 1, 0x31, 0, 0, 0}));
  return Packet{(p[1] & 0x80) != 0, static_cast<std::uint16_t>(p[2] << 8 | p[3]),
                static_cast<std::uint32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]),
                Bytes(p.begin() + 20, p.end())};
}

// Payload shapes: "S" single NAL (type), "A" STAP-A, "F<start|mid|end>".
std::string shape(const Bytes& payload) {
  // The low five bits are the NAL type: 24 is STAP-A and 28 is FU-A. In the FU header, 0x80 is the
  // start bit, 0x40 the end bit, and the low five bits carry the fragmented unit's type, so "Fs5"
  // is the first fragment of an IDR.
  std::uint8_t t = payload[0] & 0x1F;
  if (t == 24) return "A";
  if (t == 28) {
    std::string s = "F";
    if (payload[1] & 0x80) s += "s";
    if (payload[1] & 0x40) s += "e";
    return s + std::to_string(payload[1] & 0x1F);
  }
  return "S" + std::to_string(t);
}

TEST(H264Payloader, AccessUnitsToPackets) {
  const Bytes sps = nal(0x67, 12), pps = nal(0x68, 4), aud = nal(0x09, 2), filler = nal(0x0C, 30);
  struct Case {
    const char* name;
    Bytes au;
    std::vector<std::string> shapes;
  };
  // FU-A drops the one-byte NAL header and adds two bytes, so each fragment carries 1198 body
  // bytes. A 1201-byte unit has 1200 body bytes and needs two fragments, a body of 2396 fills
  // exactly two, and 2401 needs a third.
  const Case cases[] = {
      {"key frame: AUD dropped, SPS+PPS aggregated in front of IDR",
       annexB({aud, sps, pps, nal(0x65, 500)}),
       {"A", "S5"}},
      {"small slice is one packet", annexB({nal(0x41, 1200)}), {"S1"}},
      {"1201 bytes become two fragments", annexB({nal(0x41, 1201)}), {"Fs1", "Fe1"}},
      {"large slice in three fragments", annexB({nal(0x65, 1 + 1198 * 2 + 5)}), {"Fs5", "F5", "Fe5"}},
      {"exactly two full fragments", annexB({nal(0x65, 1 + 1198 * 2)}), {"Fs5", "Fe5"}},
      {"filler dropped between slices", annexB({nal(0x41, 10), filler, nal(0x41, 10)}), {"S1", "S1"}},
      {"only parameter sets: nothing yet", annexB({sps, pps}), {}},
  };
  for (const Case& c : cases) {
    // A fresh payloader for each case, so sequence numbers start at 1 and nothing is held over
    // from the case before.
    H264Payloader pay(102, 0x12345678, 3);
    std::vector<std::string> got;
    auto packets = pay.Packetize(c.au, 0ns);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      Packet p = parse(packets[i]);
      EXPECT_LE(p.payload.size(), rtpMTU) << c.name;
      EXPECT_EQ(p.marker, i + 1 == packets.size()) << c.name;
      EXPECT_EQ(p.seq, i + 1) << c.name;
      got.push_back(shape(p.payload));
    }
    EXPECT_EQ(got, c.shapes) << c.name;
  }
}

TEST(H264Payloader, StapAAndFragmentsReassemble) {
  const Bytes sps = nal(0x67, 12), pps = nal(0x68, 4), idr = nal(0x65, 3000);
  // Distinct byte values (i mod 256) make a misordered or lost fragment show up in the comparison.
  for (std::size_t i = 1; i < idr.size(); ++i) const_cast<Bytes&>(idr)[i] = static_cast<std::uint8_t>(i);
  H264Payloader pay(102, 0x12345678, 3);
  auto packets = pay.Packetize(annexB({sps, pps, idr}), 0ns);
  // One STAP-A holding both parameter sets, then the 2999 body bytes of the IDR in three fragments
  // of at most 1198 bytes.
  ASSERT_EQ(packets.size(), 4u);

  Bytes stap = parse(packets[0]).payload;
  // 0x78 is the SPS header's NRI bits (0x60) with type 24. Each unit follows its two-byte
  // big-endian length, 12 and then 4.
  Bytes wantStap{0x78, 0, 12};  // NRI of the SPS, STAP-A type
  wantStap.insert(wantStap.end(), sps.begin(), sps.end());
  wantStap.insert(wantStap.end(), {0, 4});
  wantStap.insert(wantStap.end(), pps.begin(), pps.end());
  EXPECT_EQ(stap, wantStap);

  // The original header comes from the FU indicator's F and NRI bits (byte 20) and the FU header's
  // type (byte 21): 0x60 | 5 gives 0x65.
  Bytes rebuilt{static_cast<std::uint8_t>((packets[1][20] & 0xE0) | (packets[1][21] & 0x1F))};
  for (std::size_t i = 1; i < packets.size(); ++i) {
    Bytes p = parse(packets[i]).payload;
    EXPECT_EQ(p[0], 0x7C);  // NRI 3, FU-A
    rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
  }
  EXPECT_EQ(rebuilt, idr);
}

TEST(H264Payloader, ParameterSetsWaitForTheNextAccessUnit) {
  H264Payloader pay(102, 0x12345678, 3);
  // Only parameter sets: they are held and no sequence number is spent, so the STAP-A in the next
  // call is packet 1.
  EXPECT_TRUE(pay.Packetize(annexB({nal(0x67, 8), nal(0x68, 4)}), 0ns).empty());
  auto packets = pay.Packetize(annexB({nal(0x65, 20)}), 0ns);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(shape(parse(packets[0]).payload), "A");
  EXPECT_EQ(parse(packets[0]).seq, 1);
}

TEST(H264Payloader, SequenceWrapsAndTimestampIs90kHz) {
  H264Payloader pay(102, 0x12345678, 3);
  const Bytes au = annexB({nal(0x41, 10)});
  // 65534 single-packet units bring the sequence to 65534; the next three calls give 65535, 0 and
  // 1.
  for (int i = 1; i < 65535; ++i) pay.Packetize(au, 0ns);
  EXPECT_EQ(pay.LastSeq(), 65534);
  EXPECT_EQ(parse(pay.Packetize(au, 1s)[0]).seq, 65535);
  Packet wrapped = parse(pay.Packetize(au, 1s)[0]);
  EXPECT_EQ(wrapped.seq, 0);  // the 65,536th packet
  EXPECT_EQ(wrapped.ts, 90000u);
  EXPECT_EQ(parse(pay.Packetize(au, 1s)[0]).seq, 1);
}

TEST(RTPTime, RoundsTowardZeroAndWraps) {
  EXPECT_EQ(RTPTime(1s), 90000u);
  // 11111 ns × 90000 / 1e9 is 0.99999, truncated to 0; 11112 ns gives 1.00008, truncated to 1.
  EXPECT_EQ(RTPTime(11111ns), 0u);
  EXPECT_EQ(RTPTime(11112ns), 1u);
  // 47722 × 90000 is 4,294,980,000, just past 2^32, so this checks the 32-bit wrap.
  EXPECT_EQ(RTPTime(std::chrono::seconds(47722)), static_cast<std::uint32_t>(47722ull * 90000));
  EXPECT_EQ(RTPTime(-1s), 0u);
}

TEST(SplitAnnexB, StartCodesAndTrailingZeros) {
  // 0xFF comes before any start code and is ignored. The zeros before the second start code are
  // trailing zeros and are dropped. Two start codes back to back make an empty unit, which is
  // skipped.
  const Bytes b{0xFF, 0, 0, 1, 0x41, 1, 0, 0, 0, 0, 1, 0x65, 2, 0, 0, 1, 0, 0, 1, 0x06};
  auto nals = SplitAnnexB(b);
  ASSERT_EQ(nals.size(), 3u);
  EXPECT_EQ(Bytes(nals[0].begin(), nals[0].end()), (Bytes{0x41, 1}));
  EXPECT_EQ(Bytes(nals[1].begin(), nals[1].end()), (Bytes{0x65, 2}));
  EXPECT_EQ(Bytes(nals[2].begin(), nals[2].end()), (Bytes{0x06}));
  // Without a start code there is no unit.
  EXPECT_TRUE(SplitAnnexB(Bytes{1, 2, 3}).empty());
}

}  // namespace
}  // namespace tovc::rtc
