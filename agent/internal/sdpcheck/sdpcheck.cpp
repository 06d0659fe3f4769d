/*
 * Parses SDP text into a description made of session-level attributes and a list of media
 * sections, then answers questions about bundles and about whether an answer accepts H.264 video.
 * Parse checks that the first line is a version line and that every line has the form of a
 * lowercase letter followed by '='. An m= line opens a new section, and each a= line attaches to
 * the latest section, or to the session if no section has started yet. Once all lines are read,
 * each section takes its mid from its first mid: attribute.
 */
#include "sdpcheck/sdpcheck.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tovc::sdpcheck {
namespace {

// Splits on '\n' and drops a trailing '\r'. Empty lines are skipped, so "v=0\r\n\r\nm=x" yields
// two lines.
std::vector<std::string_view> splitLines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    auto end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    sdp.remove_prefix(end + 1);
  }
  return lines;
}

// An empty string does not count as all digits, so an empty port or count is rejected.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "<media> <port>[/<count>] <proto> <fmt> …", fields one blank apart: the
// stack needs every one of them.
base::Result<Media> parseMediaLine(std::string_view value) {
  std::vector<std::string_view> fields;
  // Splits on every single space, so two spaces in a row produce an empty field, which the check
  // below rejects. For example, "video 9 UDP/TLS/RTP/SAVPF 96" yields 4 fields.
  for (std::size_t start = 0;;) {
    auto sp = value.find(' ', start);
    fields.push_back(value.substr(start, sp == std::string_view::npos ? sp : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  bool blank = std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); });
  if (fields.size() < 4 || blank) return base::Fail("sdp: bad media line");
  Media m;
  m.Kind = std::string(fields[0]);
  std::string_view port = fields[1].substr(0, fields[1].find('/'));
  // For "9/2" the port is 9 and the count is 2. Without a slash the count defaults to "0". The
  // count is only checked to be digits, never stored.
  std::string_view count = port.size() < fields[1].size() ? fields[1].substr(port.size() + 1) : "0";
  // allDigits rejects signs and empty text that from_chars might handle differently. The error
  // code catches values too large for Port, and the final check caps the port at 65535.
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), m.Port);
  if (!allDigits(port) || !allDigits(count) || ec != std::errc() || m.Port > 65535) {
    return base::Fail("sdp: bad media port");
  }
  return m;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

}  // namespace

base::Result<Description> Parse(std::string_view sdp) {
  auto lines = splitLines(sdp);
  if (lines.empty() || !lines.front().starts_with("v=")) return base::Fail("sdp: no version line");
  Description d;
  for (std::string_view line : lines) {
    // Any line that is not a lowercase letter followed by '=' fails the whole parse. Lines other
    // than m= and a= are accepted but not kept.
    if (line.size() < 2 || line[1] != '=' || !std::islower(static_cast<unsigned char>(line[0]))) {
      return base::Fail("sdp: bad line");
    }
    std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      auto m = parseMediaLine(value);
      if (!m) return base::Fail(m.error());
      d.Sections.push_back(std::move(*m));
    } else if (line[0] == 'a') {
      // Attributes seen before the first m= line belong to the session.
      auto& attrs = d.Sections.empty() ? d.SessionAttrs : d.Sections.back().Attrs;
      attrs.emplace_back(value);
    }
  }
  for (Media& m : d.Sections) {
    // Only the first mid: attribute of a section counts.
    auto mid = std::find_if(m.Attrs.begin(), m.Attrs.end(),
                            [](const std::string& a) { return a.starts_with("mid:"); });
    if (mid != m.Attrs.end()) m.Mid = mid->substr(4);
  }
  return d;
}

bool HasAttr(const Media& m, std::string_view name) {
  return std::any_of(m.Attrs.begin(), m.Attrs.end(), [&](const std::string& a) {
    // Matches the exact name, or the name followed by ':'. "sendonly" matches "sendonly", and
    // "rtpmap" matches "rtpmap:96 H264/90000", but "sendonlyx" matches neither.
    return a == name || (a.size() > name.size() && a.starts_with(name) && a[name.size()] == ':');
  });
}

std::vector<std::string> BundleMids(const Description& d) {
  std::vector<std::string> mids;
  for (std::string_view a : d.SessionAttrs) {
    if (!a.starts_with("group:BUNDLE")) continue;
    a.remove_prefix(std::string_view("group:BUNDLE").size());
    // Each group:BUNDLE line replaces the mids found so far, so the last such line decides.
    mids.clear();
    while (!a.empty()) {
      // A run of spaces gives empty pieces, which are skipped.
      auto end = std::min(a.find(' '), a.size());
      if (end > 0) mids.emplace_back(a.substr(0, end));
      a.remove_prefix(std::min(end + 1, a.size()));
    }
  }
  return mids;
}

std::optional<std::size_t> SectionOf(const Description& d, std::string_view mid) {
  for (std::size_t i = 0; i < d.Sections.size(); ++i) {
    // The first section carrying that mid wins.
    if (d.Sections[i].Mid == mid) return i;
  }
  return std::nullopt;
}

bool InBundle(const Description& d, std::string_view mid) {
  auto mids = BundleMids(d);
  return std::find(mids.begin(), mids.end(), mid) != mids.end();
}

bool VideoAccepted(std::string_view answer, std::string_view mid) {
  auto d = Parse(answer);
  if (!d) return false;
  for (const Media& m : d->Sections) {
    // Only the first video section with the given mid is judged. If there is none, the answer is
    // false.
    if (m.Kind != "video" || m.Mid != mid) continue;
    if (m.Port == 0 || HasAttr(m, "inactive") || HasAttr(m, "sendonly")) return false;
    return std::any_of(m.Attrs.begin(), m.Attrs.end(), [](const std::string& a) {
      // Upper-casing makes the codec match case-insensitive. The leading space requires the codec
      // name to follow the payload number, as in "rtpmap:96 h264/90000".
      return a.starts_with("rtpmap:") && upper(a).find(" H264/90000") != std::string::npos;
    });
  }
  return false;
}

}  // namespace tovc::sdpcheck
