/*
 * Turns an Annex B H.264 access unit into RTP packets. NALs are split on start codes, and
 * delimiters and filler are dropped. SPS and PPS are held until the next other NAL, then sent
 * ahead of it in one STAP-A. NALs over rtpMTU are cut into FU-A fragments. Each packet gets the
 * extension block fixed at construction, a running sequence number, and the marker on the last
 * packet of the call.
 */
#include "rtc/h264pay.h"

#include <algorithm>

namespace tovc::rtc {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

constexpr std::uint8_t nalSPS = 7, nalPPS = 8, nalAUD = 9, nalFiller = 12;
constexpr std::uint8_t nalSTAPA = 24, nalFUA = 28;
constexpr std::size_t fuChunk = rtpMTU - 2;  // FU indicator + FU header

std::uint8_t nalType(std::span<const std::uint8_t> nal) { return nal[0] & 0x1F; }

void put16(base::Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void put32(base::Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}

// Length of the start code at `i` (3 or 4), or 0 when there is none.
std::size_t startCodeAt(std::span<const std::uint8_t> b, std::size_t i) {
  // At 00 00 00 01 the 3-byte test fails on the third zero, so the 4-byte form matches.
  if (i + 3 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return 3;
  if (i + 4 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) return 4;
  return 0;
}

}  // namespace

std::uint32_t RTPTime(std::chrono::nanoseconds ts) {
  auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(ts.count(), 0));
  // The 90 kHz RTP clock is ns × 90000 / 1e9 = ns × 9 / 100000; 1 s gives 90000. Negative times
  // clamp to 0, and the result wraps modulo 2^32.
  return static_cast<std::uint32_t>(ns * 9 / 100000);
}

std::vector<std::span<const std::uint8_t>> SplitAnnexB(std::span<const std::uint8_t> au) {
  std::vector<std::span<const std::uint8_t>> nals;
  std::size_t begin = npos;
  auto finish = [&](std::size_t end) {
    if (begin == npos) return;
    while (end > begin && au[end - 1] == 0) --end;
    if (end > begin) nals.push_back(au.subspan(begin, end - begin));
  };
  for (std::size_t i = 0; i < au.size();) {
    if (std::size_t sc = startCodeAt(au, i)) {
      finish(i);
      i += sc;
      begin = i;
    } else {
      ++i;
    }
  }
  finish(au.size());
  return nals;
}

namespace {

// The one-byte-header extension block (RFC 8285): the elements, then zero
// padding to whole words.
base::Bytes headerExtension(std::uint8_t twccID, std::uint8_t playoutDelayID) {
  base::Bytes elements;
  // The transport-wide sequence number: two bytes the stack fills in.
  if (twccID) elements.insert(elements.end(), {static_cast<std::uint8_t>(twccID << 4 | 1), 0, 0});
  // Minimum and maximum playout delay, 12 bits each: both zero.
  if (playoutDelayID)
    elements.insert(elements.end(), {static_cast<std::uint8_t>(playoutDelayID << 4 | 2), 0, 0, 0});
  // With both IDs zero there is no extension, and the packet header leaves the X bit clear.
  if (elements.empty()) return {};
  elements.resize((elements.size() + 3) / 4 * 4, 0);
  base::Bytes b{0xBE, 0xDE};
  put16(b, static_cast<std::uint16_t>(elements.size() / 4));
  b.insert(b.end(), elements.begin(), elements.end());
  return b;
}

}  // namespace

H264Payloader::H264Payloader(std::uint8_t payloadType, std::uint32_t ssrc, std::uint8_t twccID,
                             std::uint8_t playoutDelayID)
    : pt_(payloadType), ssrc_(ssrc), extension_(headerExtension(twccID, playoutDelayID)) {}

std::vector<base::Bytes> H264Payloader::Packetize(std::span<const std::uint8_t> au,
                                                  std::chrono::nanoseconds ts) {
  std::vector<base::Bytes> pays;
  for (auto nal : SplitAnnexB(au)) {
    switch (nalType(nal)) {
      case nalAUD:
      case nalFiller:
        break;
      case nalSPS:
      case nalPPS:
        // Parameter sets are copied because the spans point into au. They stay held across calls
        // until some other NAL arrives.
        heldParams_.emplace_back(nal.begin(), nal.end());
        break;
      default:
        flushParameterSets(pays);
        payloads(nal, pays);
    }
  }
  const std::uint32_t rtpTime = RTPTime(ts);
  std::vector<base::Bytes> packets;
  packets.reserve(pays.size());
  for (std::size_t i = 0; i < pays.size(); ++i) {
    packets.push_back(packet(pays[i], i + 1 == pays.size(), rtpTime));
  }
  return packets;
}

void H264Payloader::flushParameterSets(std::vector<base::Bytes>& out) {
  if (heldParams_.empty()) return;
  base::Bytes stap{nalSTAPA};
  std::uint8_t nri = 0;
  for (const auto& p : heldParams_) {
    put16(stap, static_cast<std::uint16_t>(p.size()));
    stap.insert(stap.end(), p.begin(), p.end());
    // The STAP-A header takes the highest NRI of the NALs it carries.
    nri = std::max<std::uint8_t>(nri, p[0] & 0x60);
  }
  stap[0] |= nri;
  // When the aggregate would exceed rtpMTU, each parameter set goes out alone, fragmented if it
  // must be.
  if (stap.size() <= rtpMTU) {
    out.push_back(std::move(stap));
  } else {
    for (const auto& p : heldParams_) payloads(p, out);
  }
  heldParams_.clear();
}

void H264Payloader::payloads(std::span<const std::uint8_t> nal, std::vector<base::Bytes>& out) {
  if (nal.size() <= rtpMTU) {
    out.emplace_back(nal.begin(), nal.end());
    return;
  }
  // The indicator keeps the NAL's F and NRI bits with type 28. The NAL header byte is not
  // repeated; its type rides in each FU header, with S set on the first fragment and E on the
  // last.
  const std::uint8_t indicator = (nal[0] & 0xE0) | nalFUA;
  auto data = nal.subspan(1);
  for (std::size_t off = 0; off < data.size(); off += fuChunk) {
    std::size_t n = std::min(fuChunk, data.size() - off);
    std::uint8_t header = nalType(nal);
    if (off == 0) header |= 0x80;
    if (off + n == data.size()) header |= 0x40;
    base::Bytes p{indicator, header};
    p.insert(p.end(), data.begin() + off, data.begin() + off + n);
    out.push_back(std::move(p));
  }
}

base::Bytes H264Payloader::packet(std::span<const std::uint8_t> payload, bool marker, std::uint32_t rtpTime) {
  base::Bytes b;
  b.reserve(12 + extension_.size() + payload.size());
  b.push_back(extension_.empty() ? 0x80 : 0x90);  // version 2, extension bit
  b.push_back(static_cast<std::uint8_t>((marker ? 0x80 : 0) | (pt_ & 0x7F)));
  put16(b, ++seq_);
  put32(b, rtpTime);
  put32(b, ssrc_);
  b.insert(b.end(), extension_.begin(), extension_.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

}  // namespace tovc::rtc
