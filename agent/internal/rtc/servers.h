// STUN/TURN servers in the form webrtcbin takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/transport.h"

namespace tovc::rtc {

// Turns one of a server's URLs ("stun:host:port", "turn:host:port?…",
// "turns:…") into webrtcbin's URI form, with the user name and credential
// percent-encoded into TURN URIs. Other schemes yield nothing.
std::optional<std::string> StackServerURI(std::string_view url, const session::ICEServer& server);

}  // namespace tovc::rtc
