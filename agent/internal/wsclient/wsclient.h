// The broker link: a WebSocket client (RFC 6455, client side) over TCP or
// TLS that carries text messages only.
//
// Threads: one thread reads (ReadText); any number of threads may call
// WriteText and Close at the same time — each frame goes out whole. Close from
// another thread releases a reader blocked in ReadText. The Conn must outlive
// every call on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace tovc::wsclient {

class Socket;
class BufReader;

// A data frame's payload and an assembled message are each at most this many
// bytes (exactly this many is accepted).
inline constexpr std::size_t MaxMessage = 65536;
// Time allowed for reading one frame, from the start of its read.
inline constexpr std::chrono::seconds ReadIdle{60};
// Time allowed for writing one frame.
inline constexpr std::chrono::seconds WriteTimeout{15};

// Extra trust for TLS connections, for test servers with their own
// certificate authority. Verification of the chain and of the host name is
// always on; this only widens or narrows what is trusted.
struct TLSConfig {
  // PEM certificates of authorities trusted in addition to the system's.
  std::string ExtraCAPem;
  // A file of PEM certificates of authorities trusted in addition.
  std::string ExtraCAFile;
  // False trusts only the authorities named here, not the system store.
  bool SystemRoots = true;
};

// The server closed the connection; read back with err.Find<CloseError>(CloseErrorKind).
struct CloseError {
  int Code;            // received status code, 1005 when the close frame had none
  std::string Reason;  // the bytes after the code, as received
};
extern const base::ErrorKind CloseErrorKind;

extern const base::Error ErrClosed;   // "websocket closed": the connection was closed here
extern const base::Error ErrTimeout;  // "i/o timeout": a frame was not read or written in time

class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends `b` as one masked text frame. ErrClosed after Close; ErrTimeout when
  // the frame could not be written within WriteTimeout.
  base::Status WriteText(std::string_view b);
  // Blocks until one whole text message has arrived (pings are answered,
  // pongs skipped). Errors: a CloseError when the server closed; "websocket
  // protocol error: …" after a violation (the connection is then closed with
  // the matching code); ErrClosed when closed here; ErrTimeout when a frame
  // took longer than ReadIdle (the connection is left open); other I/O errors
  // as they are. Only one thread may read.
  base::Result<std::string> ReadText();
  // Sends a close frame (reason cut to 120 bytes) and closes the connection;
  // a ReadText blocked on another thread then returns ErrClosed. Only the
  // first call does anything; later ones return success.
  base::Status Close(std::uint16_t code, std::string_view reason);

 private:
  friend base::Result<std::unique_ptr<Conn>> dial(const base::Ctx&, std::string_view,
                                                  std::shared_ptr<const TLSConfig>, std::string_view);
  Conn(std::unique_ptr<Socket> c, std::unique_ptr<BufReader> r);
  base::Status writeFrame(std::uint8_t op, std::string_view payload);
  base::Error fail(std::uint16_t code, const std::string& reason);
  bool isClosed();

  std::unique_ptr<Socket> c_;
  std::unique_ptr<BufReader> r_;
  std::mutex wmu_;
  bool closed_ = false;
  std::mutex closeMu_;
};

// Connects to `url` ("ws://…" or "wss://…") and performs the opening
// handshake; `ctx` bounds the name lookup, the connect (at most 15 s), the
// TLS handshake and the upgrade, and its end stops them promptly. `tls` may
// be null (the system's trust store only). Errors: "unsupported scheme …",
// "dial tcp host:port: …", "tls: certificate verify failed: …", "websocket
// upgrade refused: <status>", "websocket upgrade: bad accept", or the
// context's error (matchable with Is(base::ErrCanceled) and
// Is(base::ErrDeadlineExceeded)). Retrying is the caller's choice.
base::Result<std::unique_ptr<Conn>> Dial(const base::Ctx& ctx, std::string_view url,
                                         std::shared_ptr<const TLSConfig> tls);

// Package-internal: as Dial, and sends "Origin: <origin>" when origin is not
// empty.
base::Result<std::unique_ptr<Conn>> dial(const base::Ctx& ctx, std::string_view url,
                                         std::shared_ptr<const TLSConfig> tls, std::string_view origin);

}  // namespace tovc::wsclient
