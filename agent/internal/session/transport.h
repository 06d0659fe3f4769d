// The peer transport: the agent's one WebRTC connection to the technician's
// console, and the records that travel with it (STUN/TURN servers, ICE
// candidates in their JSON form, received data-channel messages).
//
// The agent is always the offerer. A transport serves one connection: made
// by NewTransport, started once, closed once; a new connection gets a new
// transport. Header-only so that it stays free of the WebRTC stack.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "base/json.h"
#include "base/queue.h"
#include "screen/screen.h"

namespace tovc::session {

// One STUN/TURN server as the broker hands it out. JSON: "urls",
// "username" and "credential" (both omitted when empty). The credential is a
// password: never log or show it.
struct ICEServer {
  std::vector<std::string> URLs;
  std::string Username;
  std::string Credential;
};

// One ICE candidate. JSON: "candidate" ("candidate:" + the SDP attribute
// value), "sdpMid" and "sdpMLineIndex" (each omitted when absent). Local
// candidates always carry both optional fields.
struct Candidate {
  std::string Candidate;
  std::optional<std::string> SDPMid;
  std::optional<std::uint16_t> SDPMLineIndex;
};

// One message received on a data channel; Text is true when it was sent as
// text.
struct ChannelMsg {
  std::string Label;
  base::Bytes Data;
  bool Text = false;
};

inline base::Json ToJson(const ICEServer& s) {
  base::Json j = base::Json::object();
  j["urls"] = s.URLs;
  if (!s.Username.empty()) j["username"] = s.Username;
  if (!s.Credential.empty()) j["credential"] = s.Credential;
  return j;
}

inline base::Result<ICEServer> ICEServerFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Fail("ice server: not an object");
  auto urls = base::Field<std::vector<std::string>>(j, "urls");
  auto user = base::Field<std::string>(j, "username");
  auto cred = base::Field<std::string>(j, "credential");
  if (!urls) return base::Fail(urls.error());
  if (!user) return base::Fail(user.error());
  if (!cred) return base::Fail(cred.error());
  return ICEServer{*urls, *user, *cred};
}

inline base::Json ToJson(const Candidate& c) {
  base::Json j = base::Json::object();
  j["candidate"] = c.Candidate;
  if (c.SDPMid) j["sdpMid"] = *c.SDPMid;
  if (c.SDPMLineIndex) j["sdpMLineIndex"] = *c.SDPMLineIndex;
  return j;
}

// Reads a candidate strictly: wrong member types are errors; a missing or
// null "sdpMid"/"sdpMLineIndex" stays absent.
inline base::Result<Candidate> CandidateFromJson(const base::Json& j) {
  if (!j.is_object()) return base::Fail("candidate: not an object");
  Candidate c;
  auto text = base::Field<std::string>(j, "candidate");
  if (!text) return base::Fail(text.error());
  c.Candidate = *text;
  if (auto it = j.find("sdpMid"); it != j.end() && !it->is_null()) {
    auto mid = base::Field<std::string>(j, "sdpMid");
    if (!mid) return base::Fail(mid.error());
    c.SDPMid = *mid;
  }
  if (auto it = j.find("sdpMLineIndex"); it != j.end() && !it->is_null()) {
    auto idx = base::Field<std::uint16_t>(j, "sdpMLineIndex");
    if (!idx) return base::Fail(idx.error());
    c.SDPMLineIndex = *idx;
  }
  return c;
}

// A signal queue: one value per event (KeyframeRequests), or closed once
// (ScreenOpen, Done — wait with Pop until it reports ErrQueueClosed, or
// check Closed()).
using Signal = screen::Signal;

// Called with each gathered local candidate, then once with none at the end
// of gathering. Runs on the stack's thread: it must not block and must not
// call back into the transport.
using OnCandidate = std::function<void(std::optional<Candidate>)>;

// Every operation may be called from any thread; all return quickly. The
// queues and signals are owned by the transport and shared with callers,
// who only take from them; they stay valid after Close. What the screen
// pipeline uses of it is screen::Link.
class Transport : public screen::Link {
 public:
  // Does ahead what depends neither on the console nor on the ICE servers
  // (loads the stack, takes the DTLS certificate, builds the connection and
  // its channels), so that a Start after it is quick. Sends nothing and
  // gathers no candidates. Optional: Start does whatever was not prepared.
  // Returns early with the error of `ctx` when it ends; Close undoes it.
  // Not to be called after Start.
  virtual base::Status Prepare(const base::Ctx& ctx) {
    (void)ctx;
    return {};
  }

  // Builds the connection, the five data channels ("ctl", "ptr", "file",
  // "term", "screen") and the video track, and returns the local offer,
  // already set as local description. Candidates follow through
  // onCandidate (trickle ICE). Making the offer can take long (a fresh DTLS
  // certificate); when `ctx` ends first, Start returns its error at once.
  // On error the connection is closed; the transport cannot be started
  // again.
  virtual base::Result<std::string> Start(const base::Ctx& ctx, const std::vector<ICEServer>& servers,
                                          OnCandidate onCandidate) = 0;

  // Applies the console's answer; drops the video track unless the answer
  // accepted it. "not started" before Start; an answer the stack cannot
  // take returns its error.
  virtual base::Status SetAnswer(const std::string& sdp) = 0;

  // Adds a remote candidate. "not started" before Start.
  virtual base::Status AddCandidate(const Candidate& c) = 0;

  // Bytes queued but not yet sent on a named channel (0 for an unknown
  // label); Buffered is the same for "screen".
  virtual std::uint64_t ChannelBuffered(std::string_view label) = 0;

  // Messages from "ctl", "ptr", "file" and "term" (room for 1,024; what
  // does not fit is dropped).
  virtual std::shared_ptr<base::Queue<ChannelMsg>> Incoming() = 0;
  // Closed when the connection has failed or closed.
  virtual std::shared_ptr<Signal> Done() = 0;

  // Closes the connection once; later calls do nothing and return success.
  // Waits for a Start in progress on another thread. Never call it from a
  // callback of the transport.
  virtual base::Status Close() = 0;
};

// Optional operation of a transport, found with dynamic_cast: the congestion
// controller's current target in bits per second.
using BitrateTarget = screen::BitrateTarget;

// Optional operations of a transport, found with dynamic_cast: flow control
// for bulk data (files) beside the video.
class BulkFlow {
 public:
  virtual ~BulkFlow() = default;
  // Waits while the named channel holds more than its low mark of queued
  // bytes, woken by the stack when the queue drains to it; returns at once
  // when there is room. An error when `ctx` ends, the label is unknown or the
  // transport closes.
  virtual base::Status WaitChannelRoom(const base::Ctx& ctx, std::string_view label) = 0;
  // Bits per second that bulk data may take beside the video: a ceiling
  // while the video is busy, the estimate less what the video sends once the
  // line is congested. 0 when bulk data need not be held (no video, or a
  // still screen).
  virtual int BulkRate() = 0;
};

// Makes one peer transport (the configuration's NewTransport).
using NewTransportFunc = std::function<base::Result<std::shared_ptr<Transport>>()>;

}  // namespace tovc::session
