/*
 * Implements the pure parts of the WebSocket opening handshake. It parses a ws or wss URL into the
 * address to dial, the Host header and the request target, writes the upgrade request, computes
 * the expected accept value and checks the server's answer. A caller parses the status line first,
 * feeds each header line to addHeader, then calls checkUpgrade with the key it sent. Error texts
 * quote their input with backslash escapes.
 */
#include "wsclient/handshake.h"

#include <algorithm>
#include <cctype>

#include "base/base64.h"
#include "wsclient/sha1.h"

namespace tovc::wsclient {

using base::Fail;
using base::Result;
using base::Status;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Escapes quotes and backslashes so the quoted text is unambiguous: a"b becomes "a\"b".
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Returns true for an empty string, so a URL without a port passes parseURL's port check.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string URL::DialAddress() const {
  // A colon can remain in hostname only for a bracketed IPv6 literal, so the brackets are
  // restored: "::1" with port "80" gives "[::1]:80".
  if (hostname.find(':') != std::string::npos) return "[" + hostname + "]:" + port;
  return hostname + ":" + port;
}

Result<URL> parseURL(std::string_view u) {
  // Nothing that could end a request line or split a header may pass.
  if (std::any_of(u.begin(), u.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Fail("invalid control character in URL");
  }
  if (u.find(' ') != std::string_view::npos) return Fail("invalid URL " + quote(u) + ": space");
  URL out;
  auto colon = u.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return Fail("invalid URL " + quote(u) + ": missing scheme");
  out.scheme = lower(u.substr(0, colon));
  if (out.scheme != "ws" && out.scheme != "wss") return Fail("unsupported scheme " + quote(out.scheme));
  std::string_view rest = u.substr(colon + 1);
  // Drops the fragment before searching for the host, so "/a?b=c#frag" becomes "/a?b=c".
  rest = rest.substr(0, rest.find('#'));
  if (!rest.starts_with("//")) return Fail("invalid URL " + quote(u) + ": missing host");
  rest.remove_prefix(2);
  auto authEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view pathQuery = authEnd == std::string_view::npos ? "" : rest.substr(authEnd);
  // Strips userinfo up to the last '@', so "user:pw@host:81" leaves "host:81" for both the Host
  // header and the address.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  out.host = std::string(authority);

  std::string_view port;
  // For a bracketed host, the hostname is what lies inside the brackets; after ']' only nothing or
  // ":port" may follow.
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Fail("invalid URL " + quote(u) + ": missing ']' in host");
    out.hostname = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return Fail("invalid URL " + quote(u) + ": bad host");
    if (!after.empty()) port = after.substr(1);
  } else {
    // With no colon, substr(0, npos) keeps the whole authority as hostname and the port stays
    // empty.
    auto c = authority.rfind(':');
    out.hostname = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) port = authority.substr(c + 1);
  }
  // The port must be at most five digits; an empty port is allowed here and replaced by the scheme
  // default below.
  if (!allDigits(port) || port.size() > 5) return Fail("invalid URL " + quote(u) + ": invalid port");
  if (out.hostname.empty()) return Fail("invalid URL " + quote(u) + ": missing host");
  out.port = port.empty() ? (out.scheme == "ws" ? "80" : "443") : std::string(port);
  // A query-only or empty target gets a leading '/': "?q=1" becomes "/?q=1" and "" becomes "/"; a
  // path is kept as written.
  out.requestURI =
      pathQuery.starts_with("?") || pathQuery.empty() ? "/" + std::string(pathQuery) : std::string(pathQuery);
  return out;
}

std::string upgradeRequest(const URL& u, std::string_view key, std::string_view origin) {
  std::string r = "GET " + u.requestURI + " HTTP/1.1\r\n";
  r += "Host: " + u.host + "\r\n";
  r += "Upgrade: websocket\r\n";
  r += "Connection: Upgrade\r\n";
  r += "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
  r += "Sec-WebSocket-Version: 13\r\n";
  r += "User-Agent: TOV-Connect-Agent\r\n";
  // The Origin header is sent only when an origin is given.
  if (!origin.empty()) r += "Origin: " + std::string(origin) + "\r\n";
  r += "\r\n";
  return r;
}

std::string acceptFor(std::string_view key) {
  // The key followed by the protocol's fixed GUID is hashed and base64-encoded; the server must
  // echo exactly this value.
  std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  return base::EncodeStd(SHA1(text));
}

Result<Response> parseStatusLine(std::string_view line) {
  // "HTTP/1.1 101 Switching Protocols"
  auto bad = [&] { return Fail("malformed HTTP response " + quote(line)); };
  if (!line.starts_with("HTTP/1.")) return bad();
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return bad();
  Response r;
  // Status is everything after the first space, trimmed: "HTTP/1.1 101 Switching Protocols" gives
  // "101 Switching Protocols".
  r.status = std::string(trim(line.substr(sp + 1)));
  std::string_view code = std::string_view(r.status).substr(0, 3);
  // The code must be three digits followed by either nothing or a space, so "1x1 Nope" and "1010"
  // both fail.
  if (code.size() != 3 || !allDigits(code) || (r.status.size() > 3 && r.status[3] != ' ')) {
    return Fail("malformed HTTP status code " + quote(code));
  }
  r.code = std::stoi(std::string(code));
  return r;
}

Status addHeader(Response& r, std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return Fail("malformed MIME header line: " + std::string(line));
  // Names are lower-cased and names and values trimmed, so "upgrade:  WebSocket " stores "upgrade"
  // → "WebSocket"; try_emplace keeps the first value of a repeated name.
  r.header.try_emplace(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  return {};
}

Status checkUpgrade(const Response& r, std::string_view key) {
  // Any code other than 101 fails with the whole status text, for example "403 Forbidden".
  if (r.code != 101) return Fail("websocket upgrade refused: " + r.status);
  auto get = [&](const char* name) {
    auto it = r.header.find(name);
    return it == r.header.end() ? std::string() : it->second;
  };
  // A missing header reads as an empty string and never matches; Upgrade is compared ignoring
  // case, the accept value exactly.
  if (get("sec-websocket-accept") != acceptFor(key) || lower(get("upgrade")) != "websocket") {
    return Fail("websocket upgrade: bad accept");
  }
  return {};
}

}  // namespace tovc::wsclient
