#include "rtc/twcc.h"

namespace tovc::rtc {
namespace {

constexpr std::uint8_t rtcpRTPFB = 205, fmtTransportCC = 15;
constexpr std::uint8_t rtcpPSFB = 206, fmtPLI = 1, fmtFIR = 4;
constexpr std::size_t feedbackHeader = 12 + 8;  // header and both SSRCs, then the report's own
constexpr auto deltaUnit = std::chrono::microseconds(250);
constexpr auto referenceUnit = std::chrono::milliseconds(64);

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The status symbols of the packets a report covers: 0 not received, 1 a
// one-byte arrival delta, 2 a two-byte one.
std::optional<std::vector<std::uint8_t>> statuses(std::span<const std::uint8_t> b, std::size_t& at,
                                                  std::size_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  while (out.size() < count) {
    if (at + 2 > b.size()) return std::nullopt;
    std::uint16_t chunk = get16(b, at);
    at += 2;
    if (!(chunk & 0x8000)) {  // run length
      std::uint8_t symbol = (chunk >> 13) & 3;
      for (std::size_t n = chunk & 0x1FFF; n > 0 && out.size() < count; --n) out.push_back(symbol);
    } else if (!(chunk & 0x4000)) {  // fourteen one-bit symbols
      for (int i = 13; i >= 0 && out.size() < count; --i) out.push_back((chunk >> i) & 1);
    } else {  // seven two-bit symbols
      for (int i = 12; i >= 0 && out.size() < count; i -= 2) out.push_back((chunk >> i) & 3);
    }
  }
  return out;
}

}  // namespace

bool StampTransportSeq(std::span<std::uint8_t> rtp, std::uint8_t id, std::uint16_t seq) {
  if (rtp.size() < 12 || (rtp[0] >> 6) != 2 || !(rtp[0] & 0x10)) return false;
  std::size_t at = 12 + 4 * std::size_t(rtp[0] & 0x0F);
  if (at + 4 > rtp.size() || get16(rtp, at) != 0xBEDE) return false;
  std::size_t end = at + 4 + 4 * std::size_t(get16(rtp, at + 2));
  if (end > rtp.size()) return false;
  for (at += 4; at < end;) {
    std::uint8_t head = rtp[at];
    if (head == 0) {  // padding
      ++at;
      continue;
    }
    std::size_t len = (head & 0x0F) + 1;
    if ((head >> 4) == 15 || at + 1 + len > end) return false;
    if ((head >> 4) == id && len == 2) {
      rtp[at + 1] = static_cast<std::uint8_t>(seq >> 8);
      rtp[at + 2] = static_cast<std::uint8_t>(seq);
      return true;
    }
    at += 1 + len;
  }
  return false;
}

std::optional<std::vector<ReportedPacket>> ParseTransportFeedback(std::span<const std::uint8_t> b) {
  if (b.size() < feedbackHeader || (b[0] >> 6) != 2 || (b[0] & 0x1F) != fmtTransportCC || b[1] != rtcpRTPFB) {
    return std::nullopt;
  }
  std::size_t len = (std::size_t(get16(b, 2)) + 1) * 4;
  if (len > b.size()) return std::nullopt;
  b = b.first(len);
  if (b[0] & 0x20) {  // padding: its count is the last byte
    if (b.back() == 0 || b.back() > b.size() - feedbackHeader) return std::nullopt;
    b = b.first(b.size() - b.back());
  }
  std::uint16_t base = get16(b, 12);
  std::size_t count = get16(b, 14);
  std::uint32_t reference = std::uint32_t(b[16]) << 16 | std::uint32_t(b[17]) << 8 | b[18];
  std::size_t at = feedbackHeader;
  auto symbols = statuses(b, at, count);
  if (!symbols) return std::nullopt;

  std::vector<ReportedPacket> out;
  out.reserve(count);
  Nanos arrival = std::chrono::duration_cast<Nanos>(referenceUnit * reference);
  for (std::size_t i = 0; i < count; ++i) {
    ReportedPacket p{static_cast<std::uint16_t>(base + i), std::nullopt};
    std::uint8_t s = (*symbols)[i];
    if (s == 1 || s == 2) {
      if (at + s > b.size()) return std::nullopt;
      std::int32_t delta = s == 1 ? b[at] : static_cast<std::int16_t>(get16(b, at));
      at += s;
      arrival += std::chrono::duration_cast<Nanos>(deltaUnit * delta);
      p.Arrival = arrival;
    } else if (s == 3) {
      return std::nullopt;
    }
    out.push_back(p);
  }
  return out;
}

bool AsksForKeyFrame(std::span<const std::uint8_t> b) {
  while (b.size() >= 4) {
    std::size_t len = (std::size_t(get16(b, 2)) + 1) * 4;
    if (len > b.size()) return false;
    std::uint8_t fmt = b[0] & 0x1F;
    if (b[1] == rtcpPSFB && (fmt == fmtPLI || fmt == fmtFIR)) return true;
    b = b.subspan(len);
  }
  return false;
}

void SendHistory::Sent(std::uint16_t seq, Nanos at, std::size_t size) {
  entries_[seq % room] = Entry{true, seq, at, size};
}

std::vector<PacketFeedback> SendHistory::Feedback(std::span<const ReportedPacket> report) const {
  std::vector<PacketFeedback> out;
  out.reserve(report.size());
  for (const auto& p : report) {
    const Entry& e = entries_[p.Seq % room];
    if (e.used && e.seq == p.Seq) out.push_back(PacketFeedback{e.at, p.Arrival, e.size});
  }
  return out;
}

}  // namespace tovc::rtc
