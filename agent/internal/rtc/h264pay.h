// H.264 RTP packetisation (RFC 6184, packetization mode 1) for the video
// track: whole RTP packets, ready for the stack to protect and send.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "base/base64.h"

namespace tovc::rtc {

inline constexpr std::size_t rtpMTU = 1200;  // largest payload of one packet

// Splits an Annex B byte stream into its NAL units (start codes removed,
// trailing zero bytes dropped, empty units skipped). Bytes before the first
// start code are ignored.
std::vector<std::span<const std::uint8_t>> SplitAnnexB(std::span<const std::uint8_t> au);

// Turns access units into RTP packets. Access unit delimiters and filler
// data are dropped; SPS and PPS are held back and sent as one STAP-A in
// front of the next other NAL unit (even in a later access unit); units up
// to rtpMTU bytes go whole, longer ones as FU-A fragments. The last packet
// of an access unit carries the marker. Sequence numbers start at 1 and
// wrap; timestamps are the 90 kHz clock.
//
// Every packet carries one-byte header extensions: id `twccID` with two zero
// bytes, which the stack fills with the transport-wide sequence number, and
// id `playoutDelayID` with a minimum and maximum playout delay of zero
// (0 = without that element). Not thread-safe: one sender owns it.
class H264Payloader {
 public:
  H264Payloader(std::uint8_t payloadType, std::uint32_t ssrc, std::uint8_t twccID,
                std::uint8_t playoutDelayID = 0);

  std::vector<base::Bytes> Packetize(std::span<const std::uint8_t> au, std::chrono::nanoseconds ts);

  // The last sequence number used (0 before the first packet).
  std::uint16_t LastSeq() const { return seq_; }

 private:
  void payloads(std::span<const std::uint8_t> nal, std::vector<base::Bytes>& out);
  void flushParameterSets(std::vector<base::Bytes>& out);
  base::Bytes packet(std::span<const std::uint8_t> payload, bool marker, std::uint32_t rtpTime);

  std::uint8_t pt_;
  std::uint32_t ssrc_;
  base::Bytes extension_;  // the whole header extension, or empty
  std::uint16_t seq_ = 0;
  std::vector<base::Bytes> heldParams_;
};

// 90 kHz RTP time of a presentation time, rounded toward zero, 32 bits.
std::uint32_t RTPTime(std::chrono::nanoseconds ts);

}  // namespace tovc::rtc
