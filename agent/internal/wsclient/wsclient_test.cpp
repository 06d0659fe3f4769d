/*
 * Tests the WebSocket client against a scripted test server over loopback. It covers the upgrade
 * request the client sends and the upgrade answers it refuses. It covers frame encoding, fragment
 * reassembly, ping and close handling, and the close codes sent for protocol violations. It covers
 * closing and writing from several threads, TLS name checks and trust, cancellation and deadlines,
 * and dial failures. Most tests start from connected(), which runs the server's accept and
 * handshake and the client's dial on two tasks, because each side blocks until the other answers.
 * Server-side checks read raw frames through the test peer, so they see wire details such as mask,
 * length form and close code.
 */
#include "wsclient/wsclient.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "wsclient/handshake.h"
#include "wstest/wstest.h"

namespace tovc::wsclient {
namespace {

using namespace std::chrono_literals;
using wstest::Peer;
using wstest::Server;

// Holds both ends of one upgraded connection plus the upgrade request the server saw. ok() checks
// only the two ends, since connected() always sets server.
struct Pair {
  std::unique_ptr<Server> server;
  std::unique_ptr<Peer> peer;
  std::unique_ptr<Conn> conn;
  wstest::Request request;
  bool ok() const { return peer && conn; }
};

// A client connected to a test server through the real handshake. Both
// sides' errors are reported; callers check ok() before using either side.
Pair connected(const wstest::CertKey* tls = nullptr, std::string_view origin = "") {
  Pair p;
  p.server = std::move(*Server::Listen(tls));
  // Both futures are joined below before p is returned, so the by-reference captures of p stay
  // valid while the tasks run.
  auto accepted = std::async(std::launch::async, [&]() -> base::Status {
    auto peer = p.server->Accept();
    if (!peer) return std::unexpected(peer.error());
    auto req = (*peer)->Handshake();
    if (!req) return std::unexpected(req.error());
    p.peer = std::move(*peer);
    p.request = *req;
    return {};
  });
  auto conn = std::async(std::launch::async, [&] {
    // A path with a query is used so SendsTheUpgradeRequest can check that both reach the request
    // line unchanged.
    return dial(base::Background(), p.server->URL("/v1/agent?x=1"),
                tls ? wstest::PKI().ClientConfig() : nullptr, origin);
  });
  auto served = accepted.get();
  auto c = conn.get();
  // EXPECT rather than ASSERT, so a failure on either side is reported. The streamed error text is
  // only built when the expectation fails, so error() is never read from a success.
  EXPECT_TRUE(served) << "server: " << served.error().Text();
  EXPECT_TRUE(c) << "client: " << c.error().Text();
  // An end that failed stays null, which ok() then reports.
  if (c) p.conn = std::move(*c);
  return p;
}

TEST(Dial, SendsTheUpgradeRequest) {
  Pair p = connected();
  ASSERT_TRUE(p.ok());
  const auto& r = p.request;
  EXPECT_EQ(r.line, "GET /v1/agent?x=1 HTTP/1.1");
  // Exactly six headers: the five checked by value below plus Sec-WebSocket-Key. Origin is sent
  // only when a non-empty origin is given.
  ASSERT_EQ(r.headers.size(), 6u);
  // Host carries the port explicitly, taken from the listener.
  EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(p.server->Port()));
  EXPECT_EQ(r.Header("Upgrade"), "websocket");
  EXPECT_EQ(r.Header("Connection"), "Upgrade");
  EXPECT_EQ(r.Header("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(r.Header("User-Agent"), "TOV-Connect-Agent");
  // 24 characters is the base64 form of a 16-byte nonce, the size the WebSocket protocol requires.
  EXPECT_EQ(r.Header("Sec-WebSocket-Key").size(), 24u);
  EXPECT_FALSE(r.Has("Origin"));

  Pair q = connected(nullptr, "https://console.example");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q.request.Header("Origin"), "https://console.example");
  // A second dial sends a different key, so the nonce is fresh for each handshake.
  EXPECT_NE(q.request.Header("Sec-WebSocket-Key"), r.Header("Sec-WebSocket-Key"));
}

// The server's answer to the upgrade, as raw bytes, and what Dial makes of it.
void expectDialError(const std::function<std::string(const wstest::Request&)>& answer,
                     const std::string& want) {
  // The peer reads the request but never answers through Handshake, so the client sees exactly the
  // bytes answer() returns.
  auto server = std::move(*Server::Listen());
  auto conn =
      std::async(std::launch::async, [&] { return Dial(base::Background(), server->URL(), nullptr); });
  auto peer = server->Accept();
  ASSERT_TRUE(peer);
  auto req = (*peer)->ReadRequest();
  ASSERT_TRUE(req);
  ASSERT_TRUE((*peer)->SendRaw(answer(*req)));
  auto c = conn.get();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), want);
  EXPECT_TRUE((*peer)->WaitEOF());  // the client closed the stream
}

TEST(Dial, RefusedUpgrades) {
  // A non-101 status is reported with its code and reason phrase.
  expectDialError([](auto&) { return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"; },
                  "websocket upgrade refused: 403 Forbidden");
  expectDialError(
      [](auto&) {
        // A 101 whose accept value is fixed and unrelated to the request's key must be refused.
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: "
               "AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n";
      },
      "websocket upgrade: bad accept");
  // A first line that is not an HTTP status line is quoted back in the error.
  expectDialError([](auto&) { return "garbage\r\n\r\n"; }, "malformed HTTP response \"garbage\"");
}

TEST(Dial, UnsupportedScheme) {
  // An http URL is refused with its scheme quoted in the error.
  auto c = Dial(base::Background(), "http://127.0.0.1/", nullptr);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "unsupported scheme \"http\"");
}

// The handshake reader may pull the first frame into its buffer along with the response. Those
// bytes must reach ReadText rather than be dropped.
TEST(Dial, KeepsBytesSentRightBehindTheResponse) {
  auto server = std::move(*Server::Listen());
  auto conn =
      std::async(std::launch::async, [&] { return Dial(base::Background(), server->URL(), nullptr); });
  auto peer = std::move(*server->Accept());
  auto req = peer->ReadRequest();
  ASSERT_TRUE(req);
  // One write: the response and a first message.
  ASSERT_TRUE(peer->SendRaw(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " +
      acceptFor(req->Header("Sec-WebSocket-Key")) + "\r\n\r\n" + wstest::Encode(wstest::Text("first"))));
  auto c = conn.get();
  ASSERT_TRUE(c) << c.error().Text();
  auto m = (*c)->ReadText();
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, "first");
}

// Client frames must be masked, and each frame needs a new mask: two identical messages sent back
// to back must arrive with different masks.
TEST(Conn, WritesMaskedFramesWithFreshMasks) {
  Pair p = connected();
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.conn->WriteText("{\"t\":\"agent.hello\"}"));
  ASSERT_TRUE(p.conn->WriteText("{\"t\":\"agent.hello\"}"));
  auto a = p.peer->ReadFrame();
  auto b = p.peer->ReadFrame();
  ASSERT_TRUE(a && b);
  for (const auto& f : {*a, *b}) {
    EXPECT_TRUE(f.fin);
    EXPECT_EQ(f.rsv, 0);
    // Opcode 1 is a text frame; FIN is set, so each message goes out as a single frame.
    EXPECT_EQ(f.op, 1);
    EXPECT_TRUE(f.masked);
    EXPECT_EQ(f.payload, "{\"t\":\"agent.hello\"}");
  }
  EXPECT_NE(a->mask, b->mask);
}

TEST(Conn, WriteLengthForms) {
  Pair p = connected();
  ASSERT_TRUE(p.ok());
  // The boundaries of the three length forms: 125 is the largest 7-bit length, 126 the smallest
  // 16-bit one, 65535 the largest 16-bit one and 65536 the smallest 64-bit one.
  for (std::size_t n : {125u, 126u, 65535u, 65536u}) {
    std::string payload(n, 'q');
    ASSERT_TRUE(p.conn->WriteText(payload));
    auto f = p.peer->ReadFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->lengthBits, n <= 125 ? 7 : n <= 65535 ? 16 : 64) << n;
    EXPECT_EQ(f->payload, payload);
  }
}

TEST(Conn, ReadsMessagesAndAnswersPings) {
  Pair p = connected();
  ASSERT_TRUE(p.ok());
  // A text message split in two with a ping between its fragments. Control frames may interleave,
  // so ReadText answers the ping and still joins the fragments into onetwo.
  ASSERT_TRUE(p.peer->Send(wstest::Text("one", false)));
  ASSERT_TRUE(p.peer->Send(wstest::Ping("are you there")));
  ASSERT_TRUE(p.peer->Send(wstest::Continuation("two")));
  auto m = p.conn->ReadText();
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(*m, "onetwo");
  auto pong = p.peer->ReadFrame();
  ASSERT_TRUE(pong);
  // Opcode 10 is a pong; it echoes the ping payload and is masked like every client frame.
  EXPECT_EQ(pong->op, 10);
  EXPECT_TRUE(pong->masked);
  EXPECT_EQ(pong->payload, "are you there");
}

TEST(Conn, ServerCloseIsAnsweredAndReported) {
  // Each case gives a close frame from the server, the code and reason the client reports, and the
  // code it answers with. 1001 and 4001 are echoed back. A payload of zero or one byte holds no
  // code, so 1005 is reported and 1000 sent. 1006 and 1015 must never go on the wire. So
  // Close(1006, "x") reports 1006 and "x", with the text "websocket closed: 1006 x", but is
  // answered with 1000.
  struct {
    wstest::Frame frame;
    int code;
    std::string reason;
    std::uint16_t answer;
  } cases[] = {
      {wstest::Close(1001, "going away"), 1001, "going away", 1001},
      {wstest::Close(4001, ""), 4001, "", 4001},
      {wstest::Frame{.op = 8, .payload = "\x01"}, 1005, "", 1000},
      {wstest::Frame{.op = 8}, 1005, "", 1000},
      {wstest::Close(1006, "x"), 1006, "x", 1000},
      {wstest::Close(1015, ""), 1015, "", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Pair p = connected();
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.peer->Send(c.frame));
    auto m = p.conn->ReadText();
    ASSERT_FALSE(m);
    const CloseError* ce = m.error().Find<CloseError>(CloseErrorKind);
    ASSERT_NE(ce, nullptr) << m.error().Text();
    EXPECT_EQ(ce->Code, c.code);
    EXPECT_EQ(ce->Reason, c.reason);
    EXPECT_EQ(m.error().Text(), "websocket closed: " + std::to_string(c.code) + " " + c.reason);
    auto answer = p.peer->ReadFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->op, 8);
    EXPECT_EQ(answer->CloseCode(), c.answer);
    // The answer never carries a reason, whatever the server sent.
    EXPECT_EQ(answer->CloseReason(), "");
    // After answering, the client closes the stream, and later writes fail with ErrClosed.
    EXPECT_TRUE(p.peer->WaitEOF());
    EXPECT_TRUE(p.conn->WriteText("late").error().Is(ErrClosed));
  }
}

TEST(Conn, ProtocolViolationsCloseWithTheirCode) {
  // Reserved bit 4 set without an extension gives 1002. A binary frame gives 1003, since the
  // client takes text only. A message one byte over MaxMessage gives 1009. The close reason sent
  // is the same text that follows the error prefix.
  struct {
    wstest::Frame frame;
    std::uint16_t code;
    const char* reason;
  } cases[] = {
      {wstest::Frame{.rsv = 4, .payload = "x"}, 1002, "reserved bits set"},
      {wstest::Binary("b"), 1003, "text only"},
      {wstest::Text(std::string(MaxMessage + 1, 'x')), 1009, "message too big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Pair p = connected();
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p.peer->Send(c.frame));
    auto m = p.conn->ReadText();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Text(), std::string("websocket protocol error: ") + c.reason);
    auto close = p.peer->ReadFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->op, 8);
    EXPECT_EQ(close->CloseCode(), c.code);
    EXPECT_EQ(close->CloseReason(), c.reason);
    EXPECT_TRUE(p.peer->WaitEOF());
    EXPECT_TRUE(p.conn->WriteText("late").error().Is(ErrClosed));
  }
}

TEST(Conn, CloseOnceWithReasonCut) {
  Pair p = connected();
  ASSERT_TRUE(p.ok());
  std::string reason(200, 'r');
  // Only the first Close sends a frame; the second returns success without sending anything. A
  // 200-byte reason is cut to its first 120 bytes, which keeps the 2-byte code plus reason within
  // a control frame's 125 bytes.
  ASSERT_TRUE(p.conn->Close(1000, reason));
  ASSERT_TRUE(p.conn->Close(1001, "again"));
  auto f = p.peer->ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->op, 8);
  EXPECT_TRUE(f->masked);
  EXPECT_EQ(f->CloseCode(), 1000);
  EXPECT_EQ(f->CloseReason(), reason.substr(0, 120));
  EXPECT_TRUE(p.peer->WaitEOF());  // nothing after the one close frame
  auto w = p.conn->WriteText("x");
  ASSERT_FALSE(w);
  // After a local close the error is the bare phrase with no code, unlike a close started by the
  // server.
  EXPECT_EQ(w.error().Text(), "websocket closed");
}

TEST(Conn, CloseFromAnotherThreadReleasesTheReader) {
  // Run over plain TCP and over TLS.
  for (const wstest::CertKey* tls : {static_cast<const wstest::CertKey*>(nullptr), &wstest::PKI().server}) {
    Pair p = connected(tls);
    ASSERT_TRUE(p.ok());
    // The reader blocks on another thread. The 200ms timeout shows it is really waiting before
    // Close is called from this thread.
    auto read = std::async(std::launch::async, [&] { return p.conn->ReadText(); });
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(p.conn->Close(1000, "bye"));
    // Close must wake the blocked reader within 5s. The reader sees ErrClosed, while the peer
    // still gets the close frame with its code and reason.
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    auto m = read.get();
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().Is(ErrClosed)) << m.error().Text();
    auto f = p.peer->ReadFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->CloseCode(), 1000);
    EXPECT_EQ(f->CloseReason(), "bye");
  }
}

TEST(Conn, ConcurrentWritersKeepFramesWhole) {
  Pair p = connected(&wstest::PKI().server);
  // Writer w sends 50 messages of 1000 + w copies of 'a' + w; writer 2, for example, sends 1002
  // 'c's. Bytes from two frames mixed together would therefore fail the length-for-letter check or
  // the all-same-byte check.
  constexpr int kWriters = 4, kEach = 50;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i)
          EXPECT_TRUE(p.conn->WriteText(std::string(1000 + w, static_cast<char>('a' + w))));
      });
    }
    for (int i = 0; i < kWriters * kEach; ++i) {
      auto f = p.peer->ReadFrame();
      ASSERT_TRUE(f) << f.error().Text();
      ASSERT_EQ(f->payload.size(), 1000u + (f->payload[0] - 'a'));
      ASSERT_EQ(f->payload.find_first_not_of(f->payload[0]), std::string::npos);
    }
  }
}

TEST(TLS, RoundTrip) {
  Pair p = connected(&wstest::PKI().server);
  ASSERT_TRUE(p.peer->SendText("hello over tls"));
  auto m = p.conn->ReadText();
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(*m, "hello over tls");
  ASSERT_TRUE(p.conn->WriteText("and back"));
  auto r = p.peer->ReadText();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "and back");

  // The largest message spans several TLS records each way.
  std::string big(MaxMessage, 'b');
  // MaxMessage itself is accepted, whereas one byte more gave 1009 above. It is sent as a
  // 40000-byte first fragment and a continuation holding the rest.
  ASSERT_TRUE(p.peer->Send(wstest::Text(big.substr(0, 40000), false)));
  ASSERT_TRUE(p.peer->Send(wstest::Continuation(big.substr(40000))));
  auto m2 = p.conn->ReadText();
  ASSERT_TRUE(m2) << m2.error().Text();
  EXPECT_EQ(*m2, big);
  ASSERT_TRUE(p.conn->WriteText(big));
  auto r2 = p.peer->ReadText();
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, big);
}

TEST(TLS, NameIsVerifiedAndSent) {
  auto server = std::move(*Server::Listen(&wstest::PKI().server));
  auto accepted = std::async(std::launch::async, [&] { return server->AcceptUpgraded(); });
  std::string url = "wss://localhost:" + std::to_string(server->Port()) + "/";
  auto c = Dial(base::Background(), url, wstest::PKI().ClientConfig());
  ASSERT_TRUE(c) << c.error().Text();
  auto peer = accepted.get();
  ASSERT_TRUE(peer);
  EXPECT_EQ((*peer)->ServerName(), "localhost");

  // An address is checked against the certificate's IP names and not sent.
  Pair p = connected(&wstest::PKI().server);
  EXPECT_EQ(p.peer->ServerName(), "");
}

TEST(TLS, UntrustedServersAreRefused) {
  // Three cases: a certificate for another name, one from an untrusted authority, and a null
  // configuration that uses the system store, which lacks the test authority. All three must fail
  // verification.
  struct {
    const char* name;
    const wstest::CertKey* cert;
    std::shared_ptr<const TLSConfig> conf;
  } cases[] = {
      {"certificate for another name", &wstest::PKI().wrongName, wstest::PKI().ClientConfig()},
      {"signed by an unknown authority", &wstest::PKI().unknownIssuer, wstest::PKI().ClientConfig()},
      {"test authority not trusted by the system store", &wstest::PKI().server, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::move(*Server::Listen(c.cert));
    auto accepted = std::async(std::launch::async, [&] { return server->Accept(); });
    auto conn = Dial(base::Background(), server->URL(), c.conf);
    ASSERT_FALSE(conn);
    EXPECT_NE(conn.error().Text().find("certificate verify failed"), std::string::npos)
        << conn.error().Text();
    // The server side's accept fails too, as the client abandons the TLS handshake.
    EXPECT_FALSE(accepted.get());
  }
}

TEST(TLS, ExtraAuthoritiesWidenTheSystemStore) {
  auto conf = std::make_shared<TLSConfig>();
  conf->ExtraCAPem = wstest::PKI().caPem;  // with the system's authorities
  auto server = std::move(*Server::Listen(&wstest::PKI().server));
  auto accepted = std::async(std::launch::async, [&] { return server->AcceptUpgraded(); });
  // Adding the test authority to an otherwise default configuration is enough to trust the test
  // server.
  auto c = Dial(base::Background(), server->URL(), conf);
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_TRUE(accepted.get());

  // The same configuration with a PEM that holds no certificate fails with a fixed message.
  conf->ExtraCAPem = "not a certificate";
  auto bad = Dial(base::Background(), server->URL(), conf);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "tls: no usable certificate in the CA PEM");
}

TEST(Dial, CancelledMidHandshakeReturnsPromptly) {
  // Servers that take the connection and then say nothing: one at the TLS
  // handshake, one at the upgrade.
  for (const wstest::CertKey* tls : {&wstest::PKI().server, static_cast<const wstest::CertKey*>(nullptr)}) {
    auto server = std::move(*Server::Listen(tls));
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto conn = std::async(std::launch::async,
                           [&, ctx = ctx] { return Dial(ctx, server->URL(), wstest::PKI().ClientConfig()); });
    // The listener never accepts or answers, so the dial hangs in the TLS handshake or in the
    // upgrade. The 300ms wait shows it is stuck; cancelling must then end it within 2s with
    // ErrCanceled.
    EXPECT_EQ(conn.wait_for(300ms), std::future_status::timeout);
    cancel();
    ASSERT_EQ(conn.wait_for(2s), std::future_status::ready);
    auto c = conn.get();
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().Is(base::ErrCanceled)) << c.error().Text();
  }
}

TEST(Dial, DeadlineBoundsTheHandshake) {
  auto server = std::move(*Server::Listen(&wstest::PKI().server));
  // The server never answers the TLS handshake, so only the 300ms deadline ends the dial; 5s is a
  // loose bound on how long that takes.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
  auto start = base::Clock::now();
  auto c = Dial(ctx, server->URL(), wstest::PKI().ClientConfig());
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(base::ErrDeadlineExceeded)) << c.error().Text();
  EXPECT_LT(base::Clock::now() - start, 5s);
}

TEST(Dial, UnknownName) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 5s);
  // The .invalid top-level name is reserved never to resolve, and port 80 comes from the ws
  // scheme. Only the prefix is checked, since the rest is the resolver's text.
  auto c = Dial(ctx, "ws://no-such-host.invalid/", nullptr);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Text().starts_with("dial tcp no-such-host.invalid:80: ")) << c.error().Text();
}

TEST(Dial, ConnectionRefused) {
  std::uint16_t port;
  {
    // Listening and closing at once leaves a port with nothing behind it, so the connect is
    // refused with an exact message.
    auto server = std::move(*Server::Listen());
    port = server->Port();
  }
  auto c = Dial(base::Background(), "ws://127.0.0.1:" + std::to_string(port) + "/", nullptr);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
}

}  // namespace
}  // namespace tovc::wsclient
