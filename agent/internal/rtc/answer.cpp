#include "rtc/answer.h"

#include <optional>
#include <vector>

namespace tovc::rtc {
namespace {

std::vector<std::string> lines(std::string_view sdp) {
  std::vector<std::string> out;
  while (!sdp.empty()) {
    auto end = sdp.find('\n');
    std::string line(sdp.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    sdp.remove_prefix(end + 1);
  }
  return out;
}

std::string join(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\r\n";
  return out;
}

bool isDirection(std::string_view l) {
  return l == "a=sendrecv" || l == "a=sendonly" || l == "a=recvonly" || l == "a=inactive";
}

// The media line with its port, the second field, set to 9.
std::string withPort9(std::string_view l) {
  auto portAt = l.find(' ');
  if (portAt == std::string_view::npos) return std::string(l);
  auto portEnd = l.find(' ', portAt + 1);
  std::string out(l.substr(0, portAt + 1));
  out += '9';
  if (portEnd != std::string_view::npos) out += l.substr(portEnd);
  return out;
}

// Marks rejected video sections inactive on port 9 and puts the offer's
// BUNDLE group in place of the answer's: webrtcbin aborts when the group
// leaves out a section or names another section first.
std::vector<std::string> normalise(const std::vector<std::string>& in, const std::vector<bool>& rejected,
                                   const std::optional<std::string>& group) {
  std::vector<std::string> out;
  std::size_t section = 0;  // sections started so far
  auto inRejected = [&] { return section > 0 && section <= rejected.size() && rejected[section - 1]; };
  auto closeSection = [&] {
    if (inRejected()) out.push_back("a=inactive");
  };
  for (const std::string& l : in) {
    if (l.starts_with("m=")) {
      if (section == 0 && group) out.push_back("a=" + *group);
      closeSection();
      ++section;
      if (inRejected()) {
        out.push_back(withPort9(l));
        continue;
      }
    } else if (inRejected() && isDirection(l)) {
      continue;
    } else if (section == 0 && l.starts_with("a=group:BUNDLE")) {
      continue;
    }
    out.push_back(l);
  }
  closeSection();
  return out;
}

}  // namespace

base::Result<std::string> PrepareAnswer(std::string_view answer, const sdpcheck::Description& offer) {
  auto d = sdpcheck::Parse(answer);
  if (!d) return base::Fail(base::Error::Wrap("invalid answer: ", d.error()));
  if (d->Sections.size() != offer.Sections.size()) return base::Fail("answer does not match the offer");
  std::vector<bool> rejected(d->Sections.size());
  for (std::size_t i = 0; i < d->Sections.size(); ++i) {
    const auto& a = d->Sections[i];
    const auto& o = offer.Sections[i];
    if (a.Kind != o.Kind || a.Mid != o.Mid) return base::Fail("answer does not match the offer");
    if (a.Port != 0) continue;
    if (a.Kind != "video") return base::Fail("answer rejected the data channels");
    rejected[i] = true;
  }
  std::optional<std::string> group;
  for (const auto& a : offer.SessionAttrs) {
    if (a.starts_with("group:BUNDLE")) group = a;
  }
  return join(normalise(lines(answer), rejected, group));
}

std::string WithMaxMessageSize(std::string_view offer, std::size_t size) {
  std::vector<std::string> out;
  bool inData = false;
  auto closeData = [&] {
    if (inData) out.push_back("a=max-message-size:" + std::to_string(size));
    inData = false;
  };
  for (std::string& l : lines(offer)) {
    if (l.starts_with("m=")) {
      closeData();
      inData = l.starts_with("m=application");
    } else if (inData && l.starts_with("a=max-message-size:")) {
      continue;
    }
    out.push_back(std::move(l));
  }
  closeData();
  return join(out);
}

}  // namespace tovc::rtc
