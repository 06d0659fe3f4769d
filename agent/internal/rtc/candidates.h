// Remote candidates as both stacks take them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "session/transport.h"

namespace tovc::rtc {

// The candidate's attribute value without an "a=" prefix.
std::string CandidateText(const session::Candidate& c);

// Whether a candidate names its address as an mDNS ".local" host name,
// which the transport does not resolve.
bool IsMDNSCandidate(std::string_view candidate);

// The index of the offer's media line a candidate belongs to: its
// "sdpMLineIndex", else the line of its "sdpMid", else 0. "unknown media
// id" or "unknown media line" when the offer has no such line.
base::Result<std::size_t> CandidateLine(const session::Candidate& c, const std::vector<std::string>& mids);

}  // namespace tovc::rtc
