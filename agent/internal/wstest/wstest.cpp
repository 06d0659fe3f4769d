/*
 * Implements the test WebSocket server. Server::Listen sets up an optional TLS layer and a
 * loopback listener. Accept takes a connection, completes TLS on it, and wraps it in a Peer that
 * reads through a buffered reader and writes under a mutex. The Peer reads the HTTP upgrade
 * request line by line and answers 101, then reads client frames, unmasking them, and sends frames
 * built by Encode, which writes exactly the header fields the Frame asks for, even invalid ones.
 * Each read or send takes its deadline from Peer::timeout when it starts.
 */
#include "wstest/wstest.h"

#include <cctype>

#include "wsclient/handshake.h"
#include "wsclient/socket.h"
#include "wstest/servertls.h"

namespace tovc::wstest {

using base::Fail;
using base::Result;
using base::Status;
using wsclient::Deadline;

namespace {

// ASCII case-insensitive comparison; the unsigned char cast keeps bytes above 127 valid input for
// tolower.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Appends the low `bytes` bytes of v, most significant first, and drops any higher bytes; for
// example, 0x1234 with 2 bytes gives 0x12 0x34.
void putBigEndian(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::string Encode(const Frame& f) {
  std::string out;
  // FIN is bit 7, rsv bits 6–4 and the opcode the low nibble; the masks keep out-of-range values
  // from spilling into other fields, so fin with rsv 1 and op 1 gives 0x91.
  out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | (f.rsv & 7) << 4 | (f.op & 0x0f)));
  std::uint64_t len = f.length.value_or(f.payload.size());
  // A forced lengthBits is used even when the length does not fit: with 7 bits, len & 0x7f keeps
  // the low seven bits, so 200 is written as 72. The shortest form gives 125 → 7, 126 → 16 and
  // 70000 → 64.
  int bits = f.lengthBits != 0 ? f.lengthBits : len <= 125 ? 7 : len <= 0xffff ? 16 : 64;
  std::uint8_t maskBit = f.mask ? 0x80 : 0;
  if (bits == 7) {
    out.push_back(static_cast<char>(maskBit | (len & 0x7f)));
  } else {
    out.push_back(static_cast<char>(maskBit | (bits == 16 ? 126 : 127)));
    putBigEndian(out, len, bits / 8);
  }
  // The copy keeps masking from changing the caller's Frame; the mask key goes after the length
  // and before the payload.
  std::string payload = f.payload;
  if (f.mask) {
    out.append(reinterpret_cast<const char*>(f.mask->data()), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>((*f.mask)[i % 4]);
  }
  return out + payload;
}

Frame Text(std::string payload, bool fin) {
  return Frame{.fin = fin, .op = 1, .payload = std::move(payload)};
}
Frame Binary(std::string payload, bool fin) {
  return Frame{.fin = fin, .op = 2, .payload = std::move(payload)};
}
Frame Continuation(std::string payload, bool fin) {
  return Frame{.fin = fin, .op = 0, .payload = std::move(payload)};
}
Frame Ping(std::string payload) { return Frame{.op = 9, .payload = std::move(payload)}; }
Frame Pong(std::string payload) { return Frame{.op = 10, .payload = std::move(payload)}; }
// The code leads the payload in big-endian order; 1000 becomes 0x03 0xE8.
Frame Close(std::uint16_t code, std::string_view reason) {
  std::string p;
  putBigEndian(p, code, 2);
  return Frame{.op = 8, .payload = p + std::string(reason)};
}

std::uint16_t ClientFrame::CloseCode() const {
  // Fewer than two payload bytes means no code, reported as 1005, which RFC 6455 reserves for "no
  // status received".
  if (payload.size() < 2) return 1005;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(payload[0]) << 8 |
                                    static_cast<std::uint8_t>(payload[1]));
}

std::string ClientFrame::CloseReason() const { return payload.size() < 2 ? "" : payload.substr(2); }

// Returns the first match in the order the headers were sent.
std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

bool Request::Has(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalFold(h.first, name)) return true;
  }
  return false;
}

Peer::Peer(std::unique_ptr<wsclient::Socket> s)
    : s_(std::move(s)), r_(std::make_unique<wsclient::BufReader>(*s_)) {}

// The reader was built on *s_, so it is destroyed before the socket is closed.
Peer::~Peer() {
  r_.reset();
  s_->Close();
}

void Peer::Close() { s_->Close(); }

std::string Peer::ServerName() const { return s_->ServerName(); }

Status Peer::readFull(std::uint8_t* dst, std::size_t n) {
  return r_->ReadFull(dst, n, base::Clock::now() + timeout);
}

Result<Request> Peer::ReadRequest() {
  Deadline deadline = base::Clock::now() + timeout;
  // Each line is capped at 16384 bytes, and the whole request shares one deadline.
  auto line = r_->ReadLine(16384, deadline);
  if (!line) return std::unexpected(line.error());
  Request req{*line, {}};
  for (;;) {
    auto h = r_->ReadLine(16384, deadline);
    if (!h) return std::unexpected(h.error());
    if (h->empty()) return req;
    auto colon = h->find(':');
    // Everything after the first colon is the value; leading spaces are stripped but trailing ones
    // are kept, so "Host:  a " gives ("Host", "a ").
    if (colon == std::string::npos) return Fail("bad header line: " + *h);
    std::string value = h->substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    req.headers.emplace_back(h->substr(0, colon), value);
  }
}

// A request without a key passes an empty string to acceptFor.
Status Peer::Upgrade(const Request& r) {
  return SendRaw(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      wsclient::acceptFor(r.Header("Sec-WebSocket-Key")) + "\r\n\r\n");
}

Result<Request> Peer::Handshake() {
  auto r = ReadRequest();
  if (!r) return r;
  if (auto u = Upgrade(*r); !u) return std::unexpected(u.error());
  return r;
}

Status Peer::SendRaw(std::string_view bytes) {
  // The lock keeps concurrent sends from interleaving the bytes of their frames.
  std::lock_guard lock(wmu_);
  return s_->WriteAll(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                      base::Clock::now() + timeout);
}

Status Peer::Send(const Frame& f) { return SendRaw(Encode(f)); }

Result<ClientFrame> Peer::ReadFrame() {
  std::uint8_t h[2];
  if (auto r = readFull(h, 2); !r) return std::unexpected(r.error());
  ClientFrame f;
  f.fin = h[0] & 0x80;
  f.rsv = (h[0] >> 4) & 7;
  f.op = h[0] & 0x0f;
  f.masked = h[1] & 0x80;
  std::uint64_t len = h[1] & 0x7f;
  f.lengthBits = len == 126 ? 16 : len == 127 ? 64 : 7;
  // Length marker 126 is followed by 2 big-endian bytes and 127 by 8; for example, 0x01 0x00 gives
  // 256.
  if (f.lengthBits != 7) {
    std::uint8_t ext[8];
    std::size_t n = static_cast<std::size_t>(f.lengthBits / 8);
    if (auto r = readFull(ext, n); !r) return std::unexpected(r.error());
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = len << 8 | ext[i];
  }
  // The 16 MiB cap is checked before resize, so a bogus 64-bit length never allocates.
  if (len > (1u << 24)) return Fail("client frame too long for a test");
  if (f.masked) {
    if (auto r = readFull(f.mask.data(), 4); !r) return std::unexpected(r.error());
  }
  f.payload.resize(len);
  if (auto r = readFull(reinterpret_cast<std::uint8_t*>(f.payload.data()), len); !r) {
    return std::unexpected(r.error());
  }
  if (f.masked) {
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= static_cast<char>(f.mask[i % 4]);
  }
  return f;
}

Result<std::string> Peer::ReadText() {
  auto f = ReadFrame();
  while (f && f->op == 10) f = ReadFrame();
  if (!f) return std::unexpected(f.error());
  if (f->op != 1 || !f->fin) return Fail("expected a final text frame, got opcode " + std::to_string(f->op));
  return std::move(f->payload);
}

Status Peer::WaitEOF() {
  Deadline deadline = base::Clock::now() + timeout;
  std::uint8_t sink[4096];
  for (;;) {
    // Bytes are read and discarded one at a time until EOF; a timeout or any other error is
    // returned as it is.
    auto r = r_->ReadFull(sink, 1, deadline);
    if (!r) return r.error().Is(wsclient::ErrEOF) ? Status{} : r;
  }
}

// port_ is declared after listener_ and initialised after it, which LocalPort needs.
Server::Server(std::unique_ptr<wsclient::Socket> listener, std::unique_ptr<ServerTLS> tls)
    : listener_(std::move(listener)), port_(listener_->LocalPort()), tls_(std::move(tls)) {}

Result<std::unique_ptr<Server>> Server::Listen(const CertKey* tls) {
  std::unique_ptr<ServerTLS> serverTLS;
  // TLS is loaded before listening, so a bad certificate fails without opening a socket.
  if (tls) {
    auto t = NewServerTLS(*tls);
    if (!t) return Fail("test server: bad certificate or key: " + t.error().Text());
    serverTLS = std::move(*t);
  }
  auto listener = wsclient::Socket::ListenLoopback();
  if (!listener) return Fail("test server: " + listener.error().Text());
  return std::unique_ptr<Server>(new Server(std::move(*listener), std::move(serverTLS)));
}

Server::~Server() = default;

void Server::Close() { listener_->Wake(); }

std::string Server::URL(std::string_view path) const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// One deadline covers both the accept and the TLS handshake; a timeout is passed through unchanged
// so callers can test it with Is(ErrTimeout).
Result<std::unique_ptr<Peer>> Server::Accept(std::chrono::milliseconds timeout) {
  Deadline deadline = base::Clock::now() + timeout;
  auto s = listener_->Accept(deadline);
  if (!s) {
    if (s.error().Is(wsclient::ErrSocketShut)) return Fail("test server: closed");
    if (s.error().Is(wsclient::ErrTimeout)) return std::unexpected(s.error());
    return Fail("test server: " + s.error().Text());
  }
  if (tls_) {
    auto session = tls_->NewSession(**s);
    if (!session) return std::unexpected(session.error());
    if (auto h = (*s)->StartTLS(std::move(*session), deadline); !h) return std::unexpected(h.error());
  }
  return std::unique_ptr<Peer>(new Peer(std::move(*s)));
}

Result<std::unique_ptr<Peer>> Server::AcceptUpgraded(std::chrono::milliseconds timeout) {
  auto p = Accept(timeout);
  // An Accept failure is returned before any handshake is attempted.
  if (!p) return p;
  if (auto h = (*p)->Handshake(); !h) return std::unexpected(h.error());
  return p;
}

}  // namespace tovc::wstest
