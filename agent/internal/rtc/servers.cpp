#include "rtc/servers.h"

#include <cctype>
#include <cstdio>

namespace tovc::rtc {
namespace {

std::string percentEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> StackServerURI(std::string_view url, const session::ICEServer& server) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, colon), rest = url.substr(colon + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  if (rest.empty()) return std::nullopt;
  if (scheme == "stun") return "stun://" + std::string(rest);
  if (scheme == "turn" || scheme == "turns") {
    return std::string(scheme) + "://" + percentEncode(server.Username) + ":" +
           percentEncode(server.Credential) + "@" + std::string(rest);
  }
  return std::nullopt;
}

}  // namespace tovc::rtc
