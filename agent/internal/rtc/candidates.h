// Remote candidates as both stacks take them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sdpcheck/sdpcheck.h"
#include "session/transport.h"

namespace tovc::rtc {

// The candidate's attribute value without an "a=" prefix.
std::string CandidateText(const session::Candidate& c);

// Whether a candidate names its address as an mDNS ".local" host name,
// which the transport does not resolve.
bool IsMDNSCandidate(std::string_view candidate);

// The index of the offer's media line whose transport a candidate is for:
// the line of its "sdpMLineIndex", else of its "sdpMid", else 0; for a line
// in the offer's BUNDLE group, the group's first line, whose transport the
// group shares (a browser that rejected that line sends its candidates for
// another one). "unknown media id" or "unknown media line" when the offer
// has no such line.
base::Result<std::size_t> CandidateLine(const session::Candidate& c, const sdpcheck::Description& offer);

}  // namespace tovc::rtc
