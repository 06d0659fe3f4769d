// Reads the console's SDP answer: its media sections, and whether it accepted
// our video. Pure text handling, usable before the answer reaches the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovc::sdpcheck {

// One "m=" section of a session description.
struct Media {
  std::string Kind;                // "video", "application", …
  int Port = 0;                    // 0 means rejected
  std::string Mid;                 // the first "a=mid" value; empty when missing
  std::vector<std::string> Attrs;  // every "a=" line of the section, without "a="
};

// A parsed description: session-level attributes and the media sections in
// order. Fails when a line is not "<letter>=…", the first line is not
// "v=", or an "m=" line lacks a numeric port, the protocol or a format.
struct Description {
  std::vector<std::string> SessionAttrs;
  std::vector<Media> Sections;
};
base::Result<Description> Parse(std::string_view sdp);

// True when the section has the attribute `name` (flag or "name:value").
bool HasAttr(const Media& m, std::string_view name);

// The mids of the description's BUNDLE group, in order (the first is its
// tagged section); empty without one. With several groups, the last.
std::vector<std::string> BundleMids(const Description& d);

// The index of the first section with that mid; none without one.
std::optional<std::size_t> SectionOf(const Description& d, std::string_view mid);

// Whether the description's BUNDLE group names that mid.
bool InBundle(const Description& d, std::string_view mid);

// Whether `answer` accepts video on the section with that mid: not port 0,
// not "inactive", not "sendonly", and an rtpmap naming H264 at 90 kHz.
// An unparsable answer or no such section yields false.
bool VideoAccepted(std::string_view answer, std::string_view mid);

}  // namespace tovc::sdpcheck
