#include "rtc/candidates.h"

#include <algorithm>

namespace tovc::rtc {

std::string CandidateText(const session::Candidate& c) {
  return c.Candidate.starts_with("a=") ? c.Candidate.substr(2) : c.Candidate;
}

bool IsMDNSCandidate(std::string_view c) {
  // "candidate:<foundation> <component> <transport> <priority> <address> …"
  std::size_t pos = 0;
  for (int field = 0; field < 4 && pos != std::string_view::npos; ++field) {
    pos = c.find(' ', pos);
    if (pos != std::string_view::npos) ++pos;
  }
  if (pos == std::string_view::npos) return false;
  std::string_view addr = c.substr(pos, c.find(' ', pos) - pos);
  return addr.ends_with(".local");
}

base::Result<std::size_t> CandidateLine(const session::Candidate& c, const std::vector<std::string>& mids) {
  std::size_t line = 0;
  if (c.SDPMLineIndex) {
    line = *c.SDPMLineIndex;
  } else if (c.SDPMid) {
    auto it = std::find(mids.begin(), mids.end(), *c.SDPMid);
    if (it == mids.end()) return base::Fail("unknown media id");
    line = static_cast<std::size_t>(it - mids.begin());
  }
  if (line >= mids.size()) return base::Fail("unknown media line");
  return line;
}

}  // namespace tovc::rtc
