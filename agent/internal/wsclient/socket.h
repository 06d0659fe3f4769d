// A TCP connection, optionally carrying TLS, whose every wait can be cut
// short. Internal to the broker link and its test server (wstest).
//
// The socket is non-blocking; each Read/Write waits until its own deadline,
// or until Wake() or Close() — callable from any thread — ends the wait. One
// thread may read while others write: the TLS session is only touched under a
// lock that is never held while waiting.
//
// The sockets and the TLS client are platform code (socket_<os>.cpp,
// tlsclient_<os>.cpp); the waiting loops and the buffered reader are shared.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "wsclient/wsclient.h"

namespace tovc::wsclient {

using Deadline = base::Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

extern const base::Error ErrEOF;         // "EOF": the peer ended the stream
extern const base::Error ErrSocketShut;  // "use of closed connection": Wake() or Close() ran

// A socket descriptor (a Winsock SOCKET on Windows); -1 when there is none.
using NativeSocket = std::intptr_t;

// What a TLS call that cannot go on waits for before it is made again.
enum class Want { Nothing, Read, Write };
// The outcome of a TLS call that never waits: the bytes it moved, or what
// the socket must become before the same call is repeated with the same
// arguments.
struct Step {
  std::size_t n = 0;
  Want want = Want::Nothing;
};

// One end of a TLS session over a Socket's descriptor. Its calls never wait;
// the Socket serialises them and waits between them.
class TLSSession {
 public:
  virtual ~TLSSession() = default;
  // Done when the step wants nothing. A refused certificate fails with
  // "tls: certificate verify failed: …".
  virtual base::Result<Step> Handshake() = 0;
  // ErrEOF once the peer has sent close_notify.
  virtual base::Result<Step> Read(std::uint8_t* dst, std::size_t n) = 0;
  virtual base::Result<Step> Write(const std::uint8_t* src, std::size_t n) = 0;
  // One attempt at close_notify without waiting; nothing after a fatal
  // error or while a record is half sent.
  virtual void Shutdown() = 0;
  // The server name the client sent (SNI), on a server's session.
  virtual std::string ServerName() = 0;
};

class Socket {
 public:
  // A socket with no connection yet (for Connect).
  static base::Result<std::unique_ptr<Socket>> New();
  // Takes ownership of a connected descriptor (accepted by a server).
  static base::Result<std::unique_ptr<Socket>> Adopt(NativeSocket fd);
  // A socket listening on 127.0.0.1 at a free port (test servers).
  static base::Result<std::unique_ptr<Socket>> ListenLoopback();
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to host:port (a name or an address literal), trying each
  // resolved address in turn; the name lookup ends early too. Sets
  // keep-alive (30 s) and no-delay.
  base::Status Connect(const std::string& host, const std::string& port, Deadline deadline);
  // On a listening socket: the next connection. ErrSocketShut after Wake().
  base::Result<std::unique_ptr<Socket>> Accept(Deadline deadline);
  // The local port (of a listening socket).
  std::uint16_t LocalPort() const;

  // Runs the platform's TLS client handshake, verifying the chain against
  // the system's trust store and `conf`, and `host` against the certificate
  // (an address literal as an IP, a name also sent as SNI).
  base::Status HandshakeClient(const TLSConfig* conf, const std::string& host, Deadline deadline);
  // Runs the handshake of a session made for this socket (a test server's).
  base::Status StartTLS(std::unique_ptr<TLSSession> session, Deadline deadline);

  // Reads at least one byte. ErrEOF at the end of the stream.
  base::Result<std::size_t> ReadSome(std::uint8_t* dst, std::size_t n, Deadline deadline);
  base::Status WriteAll(const std::uint8_t* src, std::size_t n, Deadline deadline);

  // The server name the client sent (SNI), on a server's socket.
  std::string ServerName();

  // Ends every current and later wait with ErrSocketShut; the connection
  // itself stays up. Safe from any thread and from a context callback.
  void Wake();
  // Sends a TLS close_notify if it can without waiting, then shuts the
  // connection down in both directions and wakes every waiter. Idempotent;
  // the descriptor is released by the destructor.
  void Close();

  // For TLS sessions: one non-blocking send or receive on the descriptor.
  // The bytes moved, 0 when the call would wait; ErrEOF when the peer ended
  // the stream.
  base::Result<std::size_t> TrySend(const std::uint8_t* src, std::size_t n);
  base::Result<std::size_t> TryRecv(std::uint8_t* dst, std::size_t n);
  NativeSocket Native() const { return fd_; }

 private:
  Socket(NativeSocket fd, NativeSocket wake) : fd_(fd), wake_(wake) {}
  base::Status waitFor(Want want, Deadline deadline);
  // Connects the descriptor to one address (a sockaddr of `len` bytes).
  base::Status connectTo(const void* addr, std::size_t len, Deadline deadline);
  void shutdownBoth();
  template <class Op>
  base::Result<std::size_t> tlsCall(Op op, Deadline deadline);

  NativeSocket fd_;
  NativeSocket wake_;  // readable once woken, and stays so
  std::atomic<bool> closed_{false};
  std::mutex tlsMu_;
  std::unique_ptr<TLSSession> tls_;
};

// The platform's TLS client session for `s` (OpenSSL or Schannel).
base::Result<std::unique_ptr<TLSSession>> NewClientSession(Socket& s, const TLSConfig* conf,
                                                           const std::string& host);

// A buffered reader over a Socket (at least 16 KiB), shared by the client's
// upgrade parser and frame reader so that no byte behind the response is lost.
class BufReader {
 public:
  explicit BufReader(Socket& s, std::size_t size = 16384) : s_(s), buf_(size) {}
  // Fills dst completely: ErrEOF when the stream ended before the first
  // byte, "unexpected EOF" when it ended part-way.
  base::Status ReadFull(std::uint8_t* dst, std::size_t n, Deadline deadline);
  // One line ending in LF, without CR LF; fails beyond `max` bytes.
  base::Result<std::string> ReadLine(std::size_t max, Deadline deadline);

 private:
  base::Status fill(Deadline deadline);
  Socket& s_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

}  // namespace tovc::wsclient
