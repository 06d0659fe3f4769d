/*
 * Decodes broker texts into msg and maps end-reason codes to customer phrases. decodeMsg parses
 * one object, then reads each known member through read or readServers, and it rejects the whole
 * text if any of these reads fails.
 */
#include "session/protocol.h"

#include <map>

namespace tovc::session {

namespace {

// Several codes may share one phrase; a code not listed here falls back to the default phrase in
// endReason.
const std::map<std::string, std::string, std::less<>> endReasons = {
    {"ended_by_tech", "your technician ended the session"},
    {"ended_by_customer", "you ended the session"},
    {"consent_timeout", "it wasn't allowed in time"},
    {"consent_rejected", "Tovrin couldn't confirm your answer \u2014 please try again"},
    {"declined", "you declined"},
    {"console_disconnected", "your technician's connection dropped"},
    {"cancelled", "Tovrin cancelled it"},
    {"hub_unavailable", "Tovrin's service didn't respond \u2014 please try again"},
    {"broker_shutdown", "Tovrin's service restarted \u2014 please try again"},
    {"time_limit", "it reached its time limit"},
    {"agent_disconnected", "the connection dropped"},
    {"peer_failed", "the connection dropped"},
    {"resume_timeout", "your PC didn't reconnect in time"},
};

template <class T>
bool read(const base::Json& j, std::string_view key, T& out) {
  auto v = base::Field<T>(j, key);
  // A false here rejects the whole message in decodeMsg; out is written only when base::Field
  // succeeds.
  if (!v) return false;
  out = std::move(*v);
  return true;
}

bool readServers(const base::Json& j, std::vector<ICEServer>& out) {
  auto it = j.find("iceServers");
  // A missing or null iceServers is accepted and leaves out unchanged. A non-array, or any server
  // that ICEServerFromJson refuses, rejects the message.
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& s : *it) {
    auto server = ICEServerFromJson(s);
    if (!server) return false;
    out.push_back(std::move(*server));
  }
  return true;
}

}  // namespace

std::optional<msg> decodeMsg(std::string_view text) {
  auto j = base::ParseObject(text);
  if (!j) return std::nullopt;
  msg m;
  bool ok = read(*j, "t", m.T) && read(*j, "grant", m.Grant) && read(*j, "code", m.Code) &&
            read(*j, "reason", m.Reason) && read(*j, "sdp", m.SDP) && read(*j, "perm", m.Perm) &&
            read(*j, "now", m.Now) && read(*j, "ticket", m.Ticket) && read(*j, "on", m.On) &&
            readServers(*j, m.IceServers);
  if (!ok) return std::nullopt;
  // candidate is moved in as raw JSON, JSON null included, with no type check.
  if (auto it = j->find("candidate"); it != j->end()) m.Candidate = std::move(*it);
  return m;
}

std::string endReason(const std::string& code) {
  auto it = endReasons.find(code);
  // For example, "peer_failed" gives "the connection dropped", while an unknown or empty code
  // gives "it was ended".
  return it != endReasons.end() ? it->second : "it was ended";
}

}  // namespace tovc::session
