// The opening handshake's pure parts: the URL, the request and the check of
// the server's answer.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovc::wsclient {

struct URL {
  std::string scheme;      // lower case
  std::string host;        // as written, with its port if it had one: the Host header
  std::string hostname;    // without port or brackets
  std::string port;        // the URL's port, or the scheme's default
  std::string requestURI;  // path and query, "/" when empty
  // host:port for connecting; an IPv6 literal in brackets.
  std::string DialAddress() const;
};

// Fails with "unsupported scheme \"…\"" unless the scheme is ws or wss.
base::Result<URL> parseURL(std::string_view u);

// The request, CR LF line ends included.
std::string upgradeRequest(const URL& u, std::string_view key, std::string_view origin);

// Base64 of SHA-1 of the key and the protocol's fixed GUID.
std::string acceptFor(std::string_view key);

struct Response {
  int code = 0;
  std::string status;                         // "101 Switching Protocols"
  std::map<std::string, std::string> header;  // lower-case name → first value, trimmed
};
base::Result<Response> parseStatusLine(std::string_view line);
// Adds one header line; fails on a line without a colon.
base::Status addHeader(Response& r, std::string_view line);
// "websocket upgrade refused: …" or "websocket upgrade: bad accept".
base::Status checkUpgrade(const Response& r, std::string_view key);

}  // namespace tovc::wsclient
