// What a WebRTC stack does beneath the transport (peer.h): it builds the one
// connection, moves the bytes and reports what happens to the PeerEvents
// record it was made with, which its callbacks hold. Channels are named by
// their index in channelSpecs.
//
// The transport serialises Prepare, Open and Close, and calls the rest only once Open
// has succeeded, from any thread, also while Close runs: what those calls
// use stays valid until the engine is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "rtc/negotiation.h"
#include "session/transport.h"

namespace tovc::rtc {

class Engine {
 public:
  virtual ~Engine() = default;

  // Does ahead what Open needs neither the servers nor the console for,
  // sending nothing and gathering nothing (the stack loaded, the certificate
  // taken, the connection built), so that Open after it is quick. Open does
  // whatever was not prepared. Never waits past the end of `ctx`; Close
  // follows an error.
  virtual base::Status Prepare(const base::Ctx& ctx, std::uint32_t ssrc) {
    (void)ctx;
    (void)ssrc;
    return {};
  }
  // Builds the connection with the video track for `ssrc` (none when the
  // stack cannot make one) and the channels of channelSpecs in order; makes
  // the offer, passes it through the events' Negotiation::Offered, sets it
  // as local description and starts gathering. Returns the offer to send;
  // never waits past the end of `ctx`. Close follows an error.
  virtual base::Result<std::string> Open(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                                         std::uint32_t ssrc) = 0;
  // Whether Open made a video track.
  virtual bool HasTrack() = 0;

  // Applies the answer as Negotiation::Prepare laid it out.
  virtual base::Status Apply(const std::string& answer) = 0;
  // Gives the stack a candidate that passed the gate.
  virtual base::Status AddRemote(const Negotiation::Remote& c) = 0;

  virtual base::Status Send(std::size_t channel, std::span<const std::uint8_t> data, bool text) = 0;
  // Bytes queued on the channel above SCTP.
  virtual std::uint64_t Buffered(std::size_t channel) = 0;

  // Whether video sent now leaves; until then its packets are dropped.
  virtual bool VideoReady() = 0;
  virtual base::Status SendVideo(const std::vector<base::Bytes>& packets) = 0;

  // Tells the console the channels are gone, ends the connection and
  // returns once no callback runs any more. Does nothing the second time,
  // nor before Open.
  virtual void Close() = 0;
};

}  // namespace tovc::rtc
