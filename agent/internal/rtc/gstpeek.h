// What the webrtcbin engine reads from inside the stack: the transport-wide
// feedback rtpsession hands over, and libnice's sockets, whose receive marks
// the silent-peer watch judges.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/bwe.h"

namespace tovc::rtc {

// The packets of an "RTPTWCCPackets" event; those it cannot read are left
// out.
std::vector<PacketFeedback> TwccPackets(const GstStructure* s);

// One ICE component of the connection, as webrtcbin's libnice source sees it.
struct IceComponent {
  std::shared_ptr<GObject> agent;
  guint stream;
  guint component;
};

// The components of every libnice source inside webrtcbin.
std::vector<IceComponent> IceComponents(GstElement* webrtc);

// The receive marks of every socket of those components that has one.
std::vector<std::uint64_t> ReceiveMarks(const std::vector<IceComponent>& components);

}  // namespace tovc::rtc
