// The peer transport to the technician's console: one H.264 video track and
// the five data channels, with our own packetiser and bandwidth estimator.
// Two WebRTC stacks sit beneath one transport: GStreamer's webrtcbin (Linux,
// New) and libdatachannel (wherever its libraries are given,
// libdatachannel.h). The transport (peer.h) is the same on both: its life
// cycle, the channels by label, the offer/answer exchange and the gate
// remote candidates pass (negotiation.h), and the queues, signals and
// estimator the stack's callbacks reach (events.h). Each stack is an engine
// beneath it (engine.h) that only builds the connection, moves the bytes
// and reports its events.
//
// Callbacks never block: they only offer to queues and signals, feed the
// estimator, or post work to a loop. The webrtcbin engine owns one GLib
// main-loop thread, started by Start and joined by Close (or destruction),
// which also watches the connection's sockets: a peer that sends nothing at
// all, not even ICE keep-alives, for `silentLimit` ends the connection
// (Done). libdatachannel runs its callbacks on threads of its own and keeps
// consent freshness's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "rtc/certificate.h"
#include "rtc/silence.h"
#include "session/transport.h"

namespace tovc::rtc {

// Texts of the transport's errors.
inline constexpr const char* errNotStarted = "not started";
inline constexpr const char* errNoSuchChannel = "no such channel";
inline constexpr const char* errNoVideoTrack = "no video track";

inline constexpr std::size_t maxMessageSize = 262144;  // larger incoming messages are dropped
inline constexpr std::size_t incomingRoom = 1024;

// The video track's codec and its header extensions (the transport-wide
// sequence number; a playout delay of zero, which tells the browser to show
// each frame as soon as it is decoded), the same in every backend's offer.
inline constexpr std::uint8_t videoPT = 102;
inline constexpr const char* h264Fmtp =
    "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e028";
inline constexpr std::uint8_t twccExtID = 3;
inline constexpr const char* twccURI =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr std::uint8_t playoutDelayExtID = 4;
inline constexpr const char* playoutDelayURI = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// The data channels, made in this order. A bulk channel (files) yields to
// the others where the stack lets us say so (its priority).
struct ChannelSpec {
  const char* label;
  bool ordered;
  bool unreliable;  // no retransmissions at all
  bool bulk = false;
};
inline constexpr ChannelSpec channelSpecs[] = {
    {"ctl", true, false},  {"ptr", false, true},    {"file", true, false, true},
    {"term", true, false}, {"screen", true, false},
};
inline constexpr std::size_t channelCount = std::size(channelSpecs);

// A channel's index in channelSpecs; none for a label not there.
constexpr std::optional<std::size_t> ChannelIndex(std::string_view label) {
  for (std::size_t i = 0; i < channelCount; ++i) {
    if (label == channelSpecs[i].label) return i;
  }
  return std::nullopt;
}
// The channel of the screen-sharing messages: its opening is ScreenOpen, and
// nothing the console sends on it is delivered.
inline constexpr std::size_t screenChannel = *ChannelIndex("screen");

// A sender waiting for room on a channel (WaitChannelRoom) goes on once no
// more than this is queued in the stack above SCTP: enough to keep SCTP's
// own send buffer fed between wake-ups, little enough that a chat line on
// another channel never waits behind much of a file.
inline constexpr std::uint64_t channelLowMark = 65536;

// Makes a transport with its queues and signals ready. The result also
// implements session::BitrateTarget. Only tests shorten `silentLimit`.
// `certs` gives the DTLS certificate; without it the stack makes its own.
std::shared_ptr<session::Transport> New(std::chrono::milliseconds silentLimit = silentPeerLimit,
                                        std::shared_ptr<CertificateMaker> certs = nullptr);

}  // namespace tovc::rtc
