// A TCP connection, optionally carrying TLS, whose every wait can be cut
// short. Internal to the broker link and its test server (wstest).
//
// The descriptor is non-blocking; each Read/Write waits with poll() until its
// own deadline, or until Wake() or Close() — callable from any thread — ends
// the wait. One thread may read while others write: the TLS object is only
// touched under a lock that is never held while waiting.
#pragma once

#include <netdb.h>
#include <openssl/types.h>
#include <sys/socket.h>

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

// OpenSSL's queued errors as one text, e.g. "tls: certificate verify failed".
base::Error TLSError(std::string_view what);

class Socket {
 public:
  // A socket with no connection yet (for Connect).
  static base::Result<std::unique_ptr<Socket>> New();
  // Takes ownership of a connected descriptor (accepted by a server).
  static base::Result<std::unique_ptr<Socket>> Adopt(int fd);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to host:port (a name or an address literal), trying each
  // resolved address in turn; the name lookup ends early too. Sets
  // keep-alive (30 s) and no-delay.
  base::Status Connect(const std::string& host, const std::string& port, Deadline deadline);
  // Runs the TLS client handshake. `ctx` configures trust; `host` is checked
  // against the certificate (an address literal as an IP, a name also sent as
  // SNI). The SSL object takes its own reference on `ctx`.
  base::Status HandshakeClient(SSL_CTX* ctx, const std::string& host, Deadline deadline);
  base::Status HandshakeServer(SSL_CTX* ctx, Deadline deadline);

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

 private:
  Socket(int fd, int wake) : fd_(fd), wake_(wake) {}
  base::Status waitFor(short events, Deadline deadline);
  base::Result<addrinfo*> resolve(const std::string& host, const std::string& port, Deadline deadline);
  base::Status connectOne(const sockaddr* addr, socklen_t len, Deadline deadline);
  base::Status handshake(SSL* ssl, bool client, Deadline deadline);
  template <class Op>
  base::Result<int> sslCall(Op op, Deadline deadline);

  int fd_;
  int wake_;  // eventfd; once written it stays readable
  std::atomic<bool> closed_{false};
  std::mutex sslMu_;
  SSL* ssl_ = nullptr;
  bool sslFailed_ = false;  // a fatal TLS error: no close_notify may follow
};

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
