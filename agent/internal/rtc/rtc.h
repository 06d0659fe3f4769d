// The peer transport on GStreamer's webrtcbin: one H.264 video track and the
// five data channels to the technician's console, with our own packetiser
// and bandwidth estimator.
//
// Each transport owns one GLib main-loop thread, started by Start and
// joined by Close (or destruction). The stack's callbacks never block: they
// only offer to queues and signals, or post work to that loop.
#pragma once

#include <memory>

#include "session/transport.h"

namespace tovc::rtc {

// Texts of the transport's errors.
inline constexpr const char* errNotStarted = "not started";
inline constexpr const char* errNoSuchChannel = "no such channel";
inline constexpr const char* errNoVideoTrack = "no video track";

inline constexpr std::size_t maxMessageSize = 262144;  // larger incoming messages are dropped
inline constexpr std::size_t incomingRoom = 1024;

// Makes a transport with its queues and signals ready. The result also
// implements session::BitrateTarget.
std::shared_ptr<session::Transport> New();

}  // namespace tovc::rtc
