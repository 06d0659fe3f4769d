/*
 * Dialing parses the URL, connects over TCP within the earlier of the context's deadline and 15 s,
 * and runs the TLS handshake for wss. It then sends the upgrade request with a random 16-byte key
 * and checks the response before wrapping the socket and its buffered reader in a Conn. A Conn
 * writes masked frames under wmu_, while closed_ is guarded by its own mutex, closeMu_. ReadText
 * gives readMessage a ConnIO that sets a fresh ReadIdle deadline for each frame and answers pings
 * through writeFrame. Close marks the connection closed, sends one close frame and then closes the
 * socket.
 */
#include "wsclient/wsclient.h"

#include <algorithm>
#include <functional>

#include "base/base64.h"
#include "crypto/crypto.h"
#include "wsclient/frame.h"
#include "wsclient/handshake.h"
#include "wsclient/socket.h"

namespace tovc::wsclient {

using base::Error;
using base::Fail;
using base::Result;
using base::Status;

const base::ErrorKind CloseErrorKind{"websocket.CloseError"};
const Error ErrClosed = Error::New("websocket closed");

namespace {

constexpr std::size_t kMaxCloseReason = 120;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(15);

// Reads the upgrade response from r and checks it against the key.
Status readUpgrade(BufReader& r, std::string_view key, Deadline deadline) {
  // The status line counts toward the same 64 KiB limit as the header lines that follow it.
  auto status = r.ReadLine(kMaxHeaderBytes, deadline);
  if (!status) return std::unexpected(status.error());
  auto resp = parseStatusLine(*status);
  if (!resp) return std::unexpected(resp.error());
  std::size_t total = status->size();
  for (;;) {
    auto line = r.ReadLine(kMaxHeaderBytes, deadline);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) break;
    total += line->size();
    if (total > kMaxHeaderBytes) return Fail("http: response headers too large");
    // A header line that addHeader rejects ends the upgrade with that error.
    if (auto h = addHeader(*resp, *line); !h) return h;
  }
  return checkUpgrade(*resp, key);
}

// The frame reader's view of a Conn: its buffered reader with a fresh
// deadline per frame, and pongs through the connection's writer.
class ConnIO final : public FrameIO {
 public:
  ConnIO(BufReader& r, std::function<Status(std::span<const std::uint8_t>)> pong)
      : r_(r), pong_(std::move(pong)) {}
  // The deadline is set when each frame starts, so a slow but steady stream of frames never runs
  // into ReadIdle.
  void StartFrame() override { deadline_ = base::Clock::now() + ReadIdle; }
  Status ReadFull(std::span<std::uint8_t> dst) override {
    return r_.ReadFull(dst.data(), dst.size(), deadline_);
  }
  Status Pong(std::span<const std::uint8_t> p) override { return pong_(p); }

 private:
  BufReader& r_;
  std::function<Status(std::span<const std::uint8_t>)> pong_;
  Deadline deadline_{};
};

}  // namespace

Conn::Conn(std::unique_ptr<Socket> c, std::unique_ptr<BufReader> r) : c_(std::move(c)), r_(std::move(r)) {}

Conn::~Conn() {
  // The reader is destroyed before the socket is closed, since it refers to the socket.
  r_.reset();
  c_->Close();
}

bool Conn::isClosed() {
  std::lock_guard lock(closeMu_);
  return closed_;
}

Status Conn::writeFrame(std::uint8_t op, std::string_view payload) {
  std::lock_guard lock(wmu_);
  // A close frame may still go out after closed_ is set, because Close sets closed_ before it
  // writes its own frame.
  if (op != opClose && isClosed()) return Fail(ErrClosed);
  std::uint8_t mask[4];
  // Every frame gets a fresh random mask. A failure to draw one fails the write.
  if (auto s = crypto::RandomBytes(mask); !s) return s;
  std::string frame =
      encodeFrame(op, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, mask);
  return c_->WriteAll(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size(),
                      base::Clock::now() + WriteTimeout);
}

Status Conn::WriteText(std::string_view b) { return writeFrame(opText, b); }

Status Conn::Close(std::uint16_t code, std::string_view reason) {
  {
    std::lock_guard lock(closeMu_);
    if (closed_) return {};
    closed_ = true;
  }
  reason = reason.substr(0, kMaxCloseReason);
  // The code goes first, high byte first; for example, 1000 becomes the bytes 0x03 0xE8.
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  payload += reason;
  (void)writeFrame(opClose, payload);
  c_->Close();
  return {};
}

Error Conn::fail(std::uint16_t code, const std::string& reason) {
  (void)Close(code, reason);
  return Error::New("websocket protocol error: " + reason);
}

Result<std::string> Conn::ReadText() {
  ConnIO io(*r_, [this](std::span<const std::uint8_t> p) {
    return writeFrame(opPong, {reinterpret_cast<const char*>(p.data()), p.size()});
  });
  ReadOutcome out = readMessage(io);
  if (auto* m = std::get_if<Message>(&out)) return std::move(m->text);
  if (auto* v = std::get_if<Violation>(&out)) return Fail(fail(v->code, v->reason));
  if (auto* c = std::get_if<PeerClose>(&out)) {
    // These codes must not be sent in a close frame, so the reply uses 1000 instead.
    bool unsendable = c->code == 1005 || c->code == 1006 || c->code == 1015;
    (void)Close(unsendable ? 1000 : c->code, "");
    return Fail(Error::Typed(CloseErrorKind, "websocket closed: " + std::to_string(c->code) + " " + c->reason,
                             CloseError{c->code, c->reason}));
  }
  const Error& err = std::get<IOFailure>(out).err;
  // A socket shut by a local Close is reported as ErrClosed and not as a raw I/O error.
  if (err.Is(ErrSocketShut) && isClosed()) return Fail(ErrClosed);
  return Fail(err);
}

Result<std::unique_ptr<Conn>> Dial(const base::Ctx& ctx, std::string_view url,
                                   std::shared_ptr<const TLSConfig> tls) {
  return dial(ctx, url, std::move(tls), "");
}

Result<std::unique_ptr<Conn>> dial(const base::Ctx& ctx, std::string_view url,
                                   std::shared_ptr<const TLSConfig> tls, std::string_view origin) {
  auto u = parseURL(url);
  if (!u) return std::unexpected(u.error());
  auto sock = Socket::New();
  if (!sock) return std::unexpected(sock.error());
  Socket& s = **sock;
  Deadline deadline = ctx->Deadline().value_or(kNoDeadline);
  // When the context ends, the socket is woken so that a blocked step returns early. The
  // registration is reset on every way out of the function.
  base::Registration wake = ctx->OnDone([&s] { s.Wake(); });
  // Once the context has ended, its error explains any failure.
  auto failed = [&](std::string_view stage, const Error& err) {
    wake.Reset();
    // When the context has already ended, its error replaces the step's own error.
    return Fail(Error::Wrap(stage, ctx->Done() ? *ctx->Err() : err));
  };

  std::string addr = u->DialAddress();
  if (auto c = s.Connect(u->hostname, u->port, std::min(deadline, base::Clock::now() + kConnectTimeout));
      !c) {
    return failed("dial tcp " + addr + ": ", c.error());
  }
  if (u->scheme == "wss") {
    if (auto h = s.HandshakeClient(tls.get(), u->hostname, deadline); !h) return failed("", h.error());
  }
  std::uint8_t raw[16];
  if (auto r = crypto::RandomBytes(raw); !r) return failed("", r.error());
  std::string key = base::EncodeStd(raw);
  std::string req = upgradeRequest(*u, key, origin);
  if (auto w = s.WriteAll(reinterpret_cast<const std::uint8_t*>(req.data()), req.size(), deadline); !w) {
    return failed("", w.error());
  }
  auto reader = std::make_unique<BufReader>(s);
  if (auto up = readUpgrade(*reader, key, deadline); !up) return failed("", up.error());
  wake.Reset();
  // A context that ended just as the upgrade finished still wins over the new connection.
  if (ctx->Done()) return Fail(*ctx->Err());
  // The constructor is private, which is why new is used here rather than make_unique.
  return std::unique_ptr<Conn>(new Conn(std::move(*sock), std::move(reader)));
}

}  // namespace tovc::wsclient
