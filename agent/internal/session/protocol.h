// The broker conversation's incoming message record and the end-reason
// phrases shown to the customer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "session/transport.h"

namespace tovc::session {

// One incoming broker message; members a type does not use stay empty.
struct msg {
  std::string T;
  std::string Grant;
  std::string Code;
  std::string Reason;
  std::string SDP;
  std::optional<base::Json> Candidate;  // kept undecoded; may hold JSON null
  std::vector<ICEServer> IceServers;
  std::string Perm;
  std::int64_t Now = 0;
  std::string Ticket;
  bool On = false;
};

// Decodes one broker text; nullopt for anything that is not a JSON object of
// the expected member types, or that nests deeper than base::MaxDepth (such
// texts are dropped).
std::optional<msg> decodeMsg(std::string_view text);

// The phrase for an end-reason code; "it was ended" for an unknown one.
std::string endReason(const std::string& code);

}  // namespace tovc::session
