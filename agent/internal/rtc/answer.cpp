#include "rtc/answer.h"

#include <algorithm>
#include <iterator>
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

// The media line with its port, the second field, set to `port`.
std::string withPort(std::string_view l, char port) {
  auto portAt = l.find(' ');
  if (portAt == std::string_view::npos) return std::string(l);
  auto portEnd = l.find(' ', portAt + 1);
  std::string out(l.substr(0, portAt + 1));
  out += port;
  if (portEnd != std::string_view::npos) out += l.substr(portEnd);
  return out;
}

bool isCandidateLine(std::string_view l) {
  return l.starts_with("a=candidate:") || l.starts_with("a=end-of-candidates");
}

// The lines that describe a section's transport: ICE credentials and
// candidates, and the DTLS fingerprint and role.
bool isTransportLine(std::string_view l) {
  for (std::string_view p : {"a=ice-ufrag:", "a=ice-pwd:", "a=ice-options:", "a=fingerprint:", "a=setup:"}) {
    if (l.starts_with(p)) return true;
  }
  return isCandidateLine(l);
}

std::optional<std::string> bundleGroup(const std::vector<std::string>& sessionAttrs) {
  std::optional<std::string> group;
  for (const auto& a : sessionAttrs) {
    if (a.starts_with("group:BUNDLE")) group = a;
  }
  return group;
}

// The index of the first accepted section among `mids`, else of the first
// accepted section; `rejected.size()` when there is none.
std::size_t firstAccepted(const std::vector<sdpcheck::Media>& sections, const std::vector<bool>& rejected,
                          const std::vector<std::string>& mids) {
  for (const auto& mid : mids) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (!rejected[i] && sections[i].Mid == mid) return i;
    }
  }
  return static_cast<std::size_t>(std::find(rejected.begin(), rejected.end(), false) - rejected.begin());
}

// The answer's lines split at each "m=": the session part, then one part per
// section (its "m=" line first).
std::vector<std::vector<std::string>> split(const std::vector<std::string>& in) {
  std::vector<std::vector<std::string>> parts(1);
  for (const std::string& l : in) {
    if (l.starts_with("m=")) parts.emplace_back();
    parts.back().push_back(l);
  }
  return parts;
}

// How the answer's bundle is laid out for the stacks.
struct Bundle {
  std::optional<std::string> group;  // the offer's, which replaces the answer's
  std::size_t tag;                   // the answer's tagged section
  std::size_t first;                 // the offer's tagged section
};

// One section as the stacks take it. A rejected one is inactive on port 9.
// With `tagPart`, the section's own transport gives way to that of the
// answer's tagged section: a rejected section's own credentials are never
// used by the browser, and RFC 8843 lets an answer leave them out of the
// other bundled sections. Candidates sit only where `holdsCandidates`.
void emitSection(std::vector<std::string>& out, const std::vector<std::string>& part, bool rejected,
                 const std::vector<std::string>* tagPart, bool holdsCandidates) {
  auto keep = [&](const std::string& l) { return holdsCandidates || !isCandidateLine(l); };
  out.push_back(rejected ? withPort(part[0], '9') : part[0]);
  for (std::size_t j = 1; j < part.size(); ++j) {
    const auto& l = part[j];
    if ((rejected && isDirection(l)) || (tagPart ? isTransportLine(l) : !keep(l))) continue;
    out.push_back(l);
  }
  if (tagPart) {
    for (const auto& l : *tagPart) {
      if (isTransportLine(l) && keep(l)) out.push_back(l);
    }
  }
  if (rejected) out.push_back("a=inactive");
}

// Marks rejected video sections inactive on port 9 and puts the offer's
// BUNDLE group in place of the answer's: webrtcbin aborts when the group
// leaves out a section or names another section first. Both stacks take
// the bundle's transport from the offer's tagged section, but a browser that
// rejects that section tags another one (so may one that accepts it): that
// section's transport and candidates go to all of the bundle.
std::vector<std::string> normalise(const std::vector<std::string>& in, const std::vector<bool>& rejected,
                                   const sdpcheck::Description& offer, const Bundle& b) {
  auto parts = split(in);
  std::vector<std::string> out;
  for (const auto& l : parts[0]) {
    if (!(b.group && l.starts_with("a=group:BUNDLE"))) out.push_back(l);
  }
  if (b.group) out.push_back("a=" + *b.group);
  for (std::size_t i = 0; i < rejected.size(); ++i) {
    bool bundled = b.group && b.tag < rejected.size() && sdpcheck::InBundle(offer, offer.Sections[i].Mid);
    if (!bundled) {
      emitSection(out, parts[i + 1], rejected[i], nullptr, true);
    } else {
      emitSection(out, parts[i + 1], rejected[i], i == b.tag ? nullptr : &parts[b.tag + 1], i == b.first);
    }
  }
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
  auto ls = lines(answer);
  if (split(ls).size() != rejected.size() + 1) return base::Fail("answer does not match the offer");
  Bundle b;
  b.group = bundleGroup(offer.SessionAttrs);
  b.tag = firstAccepted(d->Sections, rejected, sdpcheck::BundleMids(*d));
  std::vector<bool> none(rejected.size(), false);
  b.first = firstAccepted(offer.Sections, none, sdpcheck::BundleMids(offer));
  return join(normalise(ls, rejected, offer, b));
}

std::optional<std::string> DataTag(const sdpcheck::Description& offer) {
  for (const auto& m : offer.Sections) {
    if (m.Kind == "application" && sdpcheck::InBundle(offer, m.Mid)) return m.Mid;
  }
  return std::nullopt;
}

std::string WithDataTagged(std::string_view offer) {
  auto d = sdpcheck::Parse(offer);
  if (!d) return std::string(offer);
  auto data = DataTag(*d);
  auto parts = split(lines(offer));
  if (!data || parts.size() != d->Sections.size() + 1) return std::string(offer);
  auto mids = sdpcheck::BundleMids(*d);
  std::string group = "a=group:BUNDLE " + *data;
  for (const auto& mid : mids) {
    if (mid != *data) group += " " + mid;
  }
  std::vector<std::string> out;
  for (const auto& l : parts[0]) out.push_back(l.starts_with("a=group:BUNDLE") ? group : l);
  for (std::size_t i = 0; i < d->Sections.size(); ++i) {
    const auto& part = parts[i + 1];
    if (!sdpcheck::InBundle(*d, d->Sections[i].Mid)) {
      out.insert(out.end(), part.begin(), part.end());
      continue;
    }
    bool tag = d->Sections[i].Mid == *data;
    out.push_back(withPort(part[0], tag ? '9' : '0'));
    std::copy_if(part.begin() + 1, part.end(), std::back_inserter(out),
                 [](const std::string& l) { return l != "a=bundle-only"; });
    if (!tag) out.push_back("a=bundle-only");
  }
  return join(out);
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
