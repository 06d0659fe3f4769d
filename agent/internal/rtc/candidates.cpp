/*
 * Prepares a remote candidate for the transport. It strips an "a=" prefix, tells whether the
 * address is an mDNS host name, and finds the offer line whose transport the candidate belongs to,
 * folding any bundled line onto the group's first line.
 */
#include "rtc/candidates.h"

namespace tovc::rtc {

std::string CandidateText(const session::Candidate& c) {
  return c.Candidate.starts_with("a=") ? c.Candidate.substr(2) : c.Candidate;
}

bool IsMDNSCandidate(std::string_view c) {
  // "candidate:<foundation> <component> <transport> <priority> <address> …"
  std::size_t pos = 0;
  // Skips four space-separated fields, so for "candidate:1 1 udp 1 x.local 9", pos ends at
  // "x.local"; fewer than four spaces leave pos at npos.
  for (int field = 0; field < 4 && pos != std::string_view::npos; ++field) {
    pos = c.find(' ', pos);
    if (pos != std::string_view::npos) ++pos;
  }
  if (pos == std::string_view::npos) return false;
  // With no space after the address, find gives npos and substr takes the rest of the text.
  std::string_view addr = c.substr(pos, c.find(' ', pos) - pos);
  return addr.ends_with(".local");
}

base::Result<std::size_t> CandidateLine(const session::Candidate& c, const sdpcheck::Description& offer) {
  std::size_t line = 0;
  if (c.SDPMLineIndex) {
    line = *c.SDPMLineIndex;
  } else if (c.SDPMid) {
    auto at = sdpcheck::SectionOf(offer, *c.SDPMid);
    if (!at) return base::Fail("unknown media id");
    line = *at;
  }
  if (line >= offer.Sections.size()) return base::Fail("unknown media line");
  if (sdpcheck::InBundle(offer, offer.Sections[line].Mid)) {
    // value_or keeps the line when the group's first mid names no section.
    line = sdpcheck::SectionOf(offer, sdpcheck::BundleMids(offer).front()).value_or(line);
  }
  return line;
}

}  // namespace tovc::rtc
