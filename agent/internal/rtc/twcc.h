// RTCP feedback on the sending side, for a stack that leaves it to us:
// transport-wide congestion control (stamping the transport-wide sequence
// number into each outgoing RTP packet, remembering what was sent when, and
// reading the receiver's feedback, draft-holmer-rmcat-transport-wide-cc-
// extensions-01, into what the bandwidth estimator takes), and key-frame
// requests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rtc/bwe.h"

namespace tovc::rtc {

// Writes `seq` into the two-byte one-byte-header extension element `id` of
// an RTP packet. False when the packet has no such element.
bool StampTransportSeq(std::span<std::uint8_t> rtp, std::uint8_t id, std::uint16_t seq);

// One packet of a feedback report: its transport-wide sequence number and
// its arrival in the receiver's clock (absent when not received).
struct ReportedPacket {
  std::uint16_t Seq = 0;
  std::optional<Nanos> Arrival;
};

// Reads one RTCP packet (header included); nothing unless it is a
// well-formed transport-wide feedback message.
std::optional<std::vector<ReportedPacket>> ParseTransportFeedback(std::span<const std::uint8_t> rtcp);

// Calls `fn` with each transport-wide feedback message of an RTCP compound
// packet.
template <typename Fn>
void ForEachTransportFeedback(std::span<const std::uint8_t> compound, Fn&& fn) {
  while (compound.size() >= 4) {
    std::size_t len = (std::size_t(compound[2]) << 8 | compound[3]) * 4 + 4;
    if (len > compound.size()) return;
    if (auto report = ParseTransportFeedback(compound.first(len))) fn(*report);
    compound = compound.subspan(len);
  }
}

// Whether an RTCP compound packet holds a Picture Loss Indication or a Full
// Intra Request.
bool AsksForKeyFrame(std::span<const std::uint8_t> compound);

// The send times and sizes of the last packets sent, by transport-wide
// sequence number. Not thread-safe: the owner serialises calls.
class SendHistory {
 public:
  static constexpr std::size_t room = 8192;

  void Sent(std::uint16_t seq, Nanos at, std::size_t size);
  // The packets of a report that are still remembered, in sending order.
  std::vector<PacketFeedback> Feedback(std::span<const ReportedPacket> report) const;

 private:
  struct Entry {
    bool used = false;
    std::uint16_t seq = 0;
    Nanos at{};
    std::size_t size = 0;
  };
  std::vector<Entry> entries_ = std::vector<Entry>(room);
};

}  // namespace tovc::rtc
