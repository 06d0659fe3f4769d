/*
 * Table tests for the handshake helpers. They check parseURL's dial address, Host header, hostname
 * and request target for plain, IPv6, default-port, query-only, upper-case and userinfo URLs,
 * along with its exact error texts for refused URLs. They also check the exact upgrade request
 * bytes, the accept value, and checkUpgrade over responses built with parseStatusLine and
 * addHeader.
 */
#include "wsclient/handshake.h"

#include <gtest/gtest.h>

namespace tovc::wsclient {
namespace {

TEST(ParseURL, AddressHostAndRequestURI) {
  struct {
    const char* in;
    // The DialAddress result, with the default port filled in and an IPv6 literal re-bracketed.
    const char* dial;
    // The Host header value: the authority as written, minus any userinfo.
    const char* host;
    const char* hostname;
    const char* uri;
  } cases[] = {
      {"wss://broker.example/v1/agent", "broker.example:443", "broker.example", "broker.example",
       "/v1/agent"},
      {"ws://broker.example/v1", "broker.example:80", "broker.example", "broker.example", "/v1"},
      {"wss://broker.example:8443/a?b=c#frag", "broker.example:8443", "broker.example:8443", "broker.example",
       "/a?b=c"},
      {"ws://[::1]/x", "[::1]:80", "[::1]", "::1", "/x"},
      {"wss://[fe80::1]:9000", "[fe80::1]:9000", "[fe80::1]:9000", "fe80::1", "/"},
      {"ws://127.0.0.1:8080?q=1", "127.0.0.1:8080", "127.0.0.1:8080", "127.0.0.1", "/?q=1"},
      {"WSS://Broker.Example/", "Broker.Example:443", "Broker.Example", "Broker.Example", "/"},
      {"ws://user:pw@host:81/p", "host:81", "host:81", "host", "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = parseURL(c.in);
    // ASSERT ends the case before a failed result is dereferenced.
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->DialAddress(), c.dial);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->hostname, c.hostname);
    EXPECT_EQ(u->requestURI, c.uri);
  }
}

// Each refusal's text is compared exactly, including a CR LF injection attempt and a space in the
// path.
TEST(ParseURL, Refused) {
  struct {
    const char* in;
    const char* err;
  } cases[] = {
      {"https://broker.example/", "unsupported scheme \"https\""},
      {"wsx://h/", "unsupported scheme \"wsx\""},
      {"broker.example", "invalid URL \"broker.example\": missing scheme"},
      {"ws:/path", "invalid URL \"ws:/path\": missing host"},
      {"ws://:80/", "invalid URL \"ws://:80/\": missing host"},
      {"ws://h:8x/", "invalid URL \"ws://h:8x/\": invalid port"},
      {"ws://[::1/", "invalid URL \"ws://[::1/\": missing ']' in host"},
      {"ws://h/a\r\nX-Injected: 1", "invalid control character in URL"},
      {"ws://h/a b", "invalid URL \"ws://h/a b\": space"},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().Text(), c.err);
  }
}

TEST(Handshake, RequestLines) {
  URL u = *parseURL("wss://broker.example/v1/agent?x=1");
  // The whole request is compared byte for byte, header order and final blank line included; an
  // empty origin leaves out Origin.
  EXPECT_EQ(
      upgradeRequest(u, "KEY", ""),
      "GET /v1/agent?x=1 HTTP/1.1\r\nHost: broker.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\nUser-Agent: TOV-Connect-Agent\r\n\r\n");
  // With an origin, its header comes last, just before the blank line.
  EXPECT_NE(upgradeRequest(u, "KEY", "https://o.example").find("\r\nOrigin: https://o.example\r\n\r\n"),
            std::string::npos);
}

TEST(Handshake, AcceptValue) {
  // The protocol's own worked example.
  EXPECT_EQ(acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Handshake, CheckUpgrade) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  auto response = [](std::string status, std::vector<std::string> lines) {
    auto r = parseStatusLine(status);
    EXPECT_TRUE(r) << status;
    for (const auto& l : lines) EXPECT_TRUE(addHeader(*r, l)) << l;
    return *r;
  };
  const std::string good = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  EXPECT_TRUE(checkUpgrade(response("HTTP/1.1 101 Switching Protocols", {"Upgrade: websocket", good}), key));
  // A lower-case name, extra spaces and a mixed-case value still pass.
  EXPECT_TRUE(
      checkUpgrade(response("HTTP/1.1 101 Switching Protocols", {"upgrade:  WebSocket ", good}), key));
  // Refusals: a non-101 status, a missing accept, a missing or wrong Upgrade, and an accept value
  // lacking its final '='.
  struct {
    const char* status;
    std::vector<std::string> lines;
    const char* err;
  } bad[] = {
      {"HTTP/1.1 403 Forbidden", {}, "websocket upgrade refused: 403 Forbidden"},
      {"HTTP/1.1 200 OK", {"Upgrade: websocket", good}, "websocket upgrade refused: 200 OK"},
      {"HTTP/1.1 101 Switching Protocols", {"Upgrade: websocket"}, "websocket upgrade: bad accept"},
      {"HTTP/1.1 101 Switching Protocols", {good}, "websocket upgrade: bad accept"},
      {"HTTP/1.1 101 Switching Protocols", {"Upgrade: h2c", good}, "websocket upgrade: bad accept"},
      {"HTTP/1.1 101 Switching Protocols",
       {"Upgrade: websocket", "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo"},
       "websocket upgrade: bad accept"},
  };
  for (const auto& c : bad) {
    auto s = checkUpgrade(response(c.status, c.lines), key);
    ASSERT_FALSE(s) << c.err;
    EXPECT_EQ(s.error().Text(), c.err);
  }
  // A non-HTTP line and a non-numeric code are both refused by parseStatusLine.
  EXPECT_FALSE(parseStatusLine("SSH-2.0-OpenSSH"));
  EXPECT_FALSE(parseStatusLine("HTTP/1.1 1x1 Nope"));
}

}  // namespace
}  // namespace tovc::wsclient
