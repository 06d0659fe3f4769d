// File names from the console made safe, and free names in the files folder.
#include <chrono>
#include <regex>

#include "base/utf.h"
#include "control/fsutil.h"
#include "control/paths.h"

namespace tovc::control {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 150;
constexpr std::size_t kMaxExtChars = 20;
constexpr int kMaxNumberedName = 999;

bool keptInName(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos) return false;
  return !((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069));
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  base::ForEachCodePoint(s, [&](char32_t c) { out += c; });
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) base::AppendUTF8(out, c);
  return out;
}

bool space(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t units(std::u32string_view s) {
  std::size_t n = 0;
  for (char32_t c : s) n += nameUnits(c);
  return n;
}

// White space at the end, then the dots and spaces that Windows would drop
// from a name it creates.
void trimEnd(std::u32string& s) {
  while (!s.empty() && space(s.back())) s.pop_back();
  while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.pop_back();
}

// A name over the limits keeps its start and, when short, its extension. It
// is cut between characters, never inside a UTF-8 sequence or a surrogate pair.
void shorten(std::u32string& s) {
  if (s.size() <= kMaxNameChars && units(s) <= kMaxNameUnits) return;
  std::u32string ext;
  if (auto dot = s.rfind(U'.'); dot != std::u32string::npos && s.size() - dot <= kMaxExtChars) {
    ext = s.substr(dot);
  }
  std::size_t keep = 0, chars = ext.size(), used = units(ext);
  for (; keep < s.size() - ext.size(); ++keep) {
    if (chars + 1 > kMaxNameChars || used + nameUnits(s[keep]) > kMaxNameUnits) break;
    ++chars;
    used += nameUnits(s[keep]);
  }
  s = s.substr(0, keep) + ext;
}

}  // namespace

bool reservedName(std::string_view name) {
  // Windows also takes "nul .txt", the console's CONIN$ and CONOUT$, and COM
  // and LPT ports numbered with a superscript digit for devices.
  static const std::regex re(R"(^(con|prn|aux|nul|conin\$|conout\$|(com|lpt)([0-9]|¹|²|³)) *(\..*)?$)",
                             std::regex::icase);
  return std::regex_match(name.begin(), name.end(), re);
}

std::string trimSpace(std::string_view s) {
  std::u32string u = decode(s);
  while (!u.empty() && space(u.front())) u.erase(0, 1);
  while (!u.empty() && space(u.back())) u.pop_back();
  return encode(u);
}

std::string SafeName(std::string_view name) {
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  if (auto slash = n.rfind('/'); slash != std::string::npos) n = n.substr(slash + 1);
  std::u32string s = decode(n);
  for (char32_t& c : s) {
    if (!keptInName(c)) c = U'_';
  }
  while (!s.empty() && space(s.front())) s.erase(0, 1);
  trimEnd(s);
  while (!s.empty() && s.front() == U'.') s.erase(0, 1);
  shorten(s);
  trimEnd(s);  // a cut may end in a dot that the stored name would lose
  std::string out = encode(s);
  if (out.empty() || reservedName(out)) out = "file_" + out;
  return out;
}

std::string uniquePath(const std::string& dir, const std::string& name) {
  fs::path d = u8path(dir);
  if (nameFree(d / u8path(name))) return u8string(d / u8path(name));
  std::string base = name, ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
  auto numbered = [&](long long n) {
    return u8string(d / u8path(base + " (" + std::to_string(n) + ")" + ext));
  };
  for (int n = 2; n <= kMaxNumberedName; ++n) {
    if (std::string p = numbered(n); nameFree(p)) return p;
  }
  return numbered(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

void to_json(base::Json& j, const Entry& e) {
  j = base::Json{{"name", e.Name}, {"path", e.Path}, {"dir", e.Dir}, {"size", e.Size}, {"mtime", e.MTime}};
}

}  // namespace tovc::control
