#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wsclient/socket.h"

namespace tovc::wsclient {

using base::Error;
using base::Fail;
using base::Result;
using base::Status;

const Error ErrTimeout = Error::New("i/o timeout");
const Error ErrEOF = Error::New("EOF");
const Error ErrSocketShut = Error::New("use of closed connection");

namespace {

Error sysError(std::string_view op, int err) {
  return Error::New(std::string(op) + ": " + std::strerror(err));
}

int pollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - base::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

void setOptions(int fd) {
  int on = 1, idle = 30;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Error TLSError(std::string_view what) {
  std::string text(what);
  bool first = true;
  while (unsigned long e = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(e);
    text += first ? ": " : "; ";
    text += reason ? reason : "error " + std::to_string(e);
    first = false;
  }
  return Error::New(text);
}

Result<std::unique_ptr<Socket>> Socket::New() {
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Fail(sysError("eventfd", errno));
  return std::unique_ptr<Socket>(new Socket(-1, wake));
}

Result<std::unique_ptr<Socket>> Socket::Adopt(int fd) {
  auto s = New();
  if (!s) {
    ::close(fd);
    return s;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  setOptions(fd);
  (*s)->fd_ = fd;
  return s;
}

Socket::~Socket() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
  ::close(wake_);
}

void Socket::Wake() {
  std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void Socket::Close() {
  if (closed_.exchange(true)) return;
  {
    std::lock_guard lock(sslMu_);
    if (ssl_ && !sslFailed_ && SSL_is_init_finished(ssl_)) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // non-blocking: one attempt at close_notify
      ERR_clear_error();
    }
  }
  Wake();
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Status Socket::waitFor(short events, Deadline deadline) {
  for (;;) {
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(fds, 2, pollTimeout(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(sysError("poll", errno));
    if (fds[1].revents) return Fail(ErrSocketShut);
    if (n == 0) {
      if (base::Clock::now() >= deadline) return Fail(ErrTimeout);
      continue;
    }
    return {};
  }
}

// Resolves host:port in the background so that the wait can end early: at the
// deadline or when the socket is woken. A lookup that cannot be cancelled is
// waited for, since the resolver still writes into the request.
Result<addrinfo*> Socket::resolve(const std::string& host, const std::string& port, Deadline deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // An address literal needs no lookup, and no resolver thread (which
  // ThreadSanitizer cannot follow).
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* literal = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &literal) == 0) return literal;
  gaicb req{};
  req.ar_name = host.c_str();
  req.ar_service = port.c_str();
  req.ar_request = &hints;
  gaicb* list[1] = {&req};
  sigevent none{};
  none.sigev_notify = SIGEV_NONE;
  if (int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, &none); rc != 0) {
    return Fail("lookup " + host + ": " + gai_strerror(rc));
  }
  // Stays successful while the wait goes on; holds why it ended early.
  Status waiting;
  while (gai_error(&req) == EAI_INPROGRESS) {
    pollfd wake{wake_, POLLIN, 0};
    if (::poll(&wake, 1, 0) > 0) {
      waiting = Fail(ErrSocketShut);
    } else if (base::Clock::now() >= deadline) {
      waiting = Fail(ErrTimeout);
    }
    if (!waiting) {
      if (gai_cancel(&req) != EAI_CANCELED) {
        while (gai_error(&req) == EAI_INPROGRESS) gai_suspend(list, 1, nullptr);
      }
      break;
    }
    // Returns as soon as the lookup is done; the slice bounds how late a
    // wake-up is noticed.
    timespec slice{0, 20'000'000};
    gai_suspend(list, 1, &slice);
  }
  int rc = gai_error(&req);
  if (rc == 0 && waiting) return req.ar_result;
  if (rc == 0) freeaddrinfo(req.ar_result);
  if (!waiting) return std::unexpected(waiting.error());
  return Fail("lookup " + host + ": " + gai_strerror(rc));
}

Status Socket::Connect(const std::string& host, const std::string& port, Deadline deadline) {
  auto list = resolve(host, port, deadline);
  if (!list) return std::unexpected(list.error());
  Status last = Fail("lookup " + host + ": no address");
  for (addrinfo* a = *list; a; a = a->ai_next) {
    last = connectOne(a->ai_addr, a->ai_addrlen, deadline);
    if (last || last.error().Is(ErrSocketShut) || last.error().Is(ErrTimeout)) break;
  }
  freeaddrinfo(*list);
  return last;
}

Status Socket::connectOne(const sockaddr* addr, socklen_t len, Deadline deadline) {
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(sysError("socket", errno));
  setOptions(fd);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  if (::connect(fd, addr, len) == 0) return {};
  if (errno != EINPROGRESS) return Fail(sysError("connect", errno));
  if (auto w = waitFor(POLLOUT, deadline); !w) return w;
  int err = 0;
  socklen_t errLen = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
  if (err != 0) return Fail(sysError("connect", err));
  return {};
}

template <class Op>
Result<int> Socket::sslCall(Op op, Deadline deadline) {
  for (;;) {
    short want = 0;
    {
      std::lock_guard lock(sslMu_);
      ERR_clear_error();
      errno = 0;
      int n = op(ssl_);
      if (n > 0) return n;
      switch (SSL_get_error(ssl_, n)) {
        case SSL_ERROR_WANT_READ:
          want = POLLIN;
          break;
        case SSL_ERROR_WANT_WRITE:
          want = POLLOUT;
          break;
        case SSL_ERROR_ZERO_RETURN:
          return Fail(ErrEOF);
        case SSL_ERROR_SYSCALL:
          sslFailed_ = true;
          if (closed_) return Fail(ErrSocketShut);
          if (ERR_peek_error() == 0) return errno ? Fail(sysError("tls", errno)) : Fail(ErrEOF);
          return Fail(TLSError("tls"));
        default:
          sslFailed_ = true;
          if (closed_) return Fail(ErrSocketShut);
          return Fail(TLSError("tls"));
      }
    }
    if (auto w = waitFor(want, deadline); !w) return std::unexpected(w.error());
  }
}

Status Socket::handshake(SSL* ssl, bool client, Deadline deadline) {
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_set_fd(ssl, fd_) != 1) {
    SSL_free(ssl);
    return Fail(TLSError("tls"));
  }
  {
    std::lock_guard lock(sslMu_);
    ssl_ = ssl;
  }
  auto r = sslCall([client](SSL* s) { return client ? SSL_connect(s) : SSL_accept(s); }, deadline);
  if (!r) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      return Fail("tls: certificate verify failed: " + std::string(X509_verify_cert_error_string(verify)));
    }
    return std::unexpected(r.error());
  }
  return {};
}

Status Socket::HandshakeClient(SSL_CTX* ctx, const std::string& host, Deadline deadline) {
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return Fail(TLSError("tls"));
  bool ok = isIPLiteral(host)
                ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  if (!ok) {
    SSL_free(ssl);
    return Fail(TLSError("tls: server name " + host));
  }
  return handshake(ssl, true, deadline);
}

Status Socket::HandshakeServer(SSL_CTX* ctx, Deadline deadline) {
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return Fail(TLSError("tls"));
  return handshake(ssl, false, deadline);
}

std::string Socket::ServerName() {
  std::lock_guard lock(sslMu_);
  const char* name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
  return name ? name : "";
}

Result<std::size_t> Socket::ReadSome(std::uint8_t* dst, std::size_t n, Deadline deadline) {
  if (closed_) return Fail(ErrSocketShut);
  if (ssl_) {
    auto r =
        sslCall([&](SSL* s) { return SSL_read(s, dst, static_cast<int>(std::min<std::size_t>(n, 1 << 30))); },
                deadline);
    if (!r) return std::unexpected(r.error());
    return static_cast<std::size_t>(*r);
  }
  for (;;) {
    ssize_t got = ::recv(fd_, dst, n, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return Fail(closed_ ? ErrSocketShut : ErrEOF);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return Fail(closed_ ? ErrSocketShut : sysError("read", errno));
    if (auto w = waitFor(POLLIN, deadline); !w) return std::unexpected(w.error());
  }
}

Status Socket::WriteAll(const std::uint8_t* src, std::size_t n, Deadline deadline) {
  while (n > 0) {
    if (closed_) return Fail(ErrSocketShut);
    std::size_t done = 0;
    if (ssl_) {
      auto r = sslCall(
          [&](SSL* s) { return SSL_write(s, src, static_cast<int>(std::min<std::size_t>(n, 1 << 30))); },
          deadline);
      if (!r) return std::unexpected(r.error());
      done = static_cast<std::size_t>(*r);
    } else {
      ssize_t put = ::send(fd_, src, n, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(sysError("write", errno));
      if (put < 0) {
        if (auto w = waitFor(POLLOUT, deadline); !w) return w;
        continue;
      }
      done = static_cast<std::size_t>(put);
    }
    src += done;
    n -= done;
  }
  return {};
}

Status BufReader::fill(Deadline deadline) {
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  auto got = s_.ReadSome(buf_.data() + end_, buf_.size() - end_, deadline);
  if (!got) return std::unexpected(got.error());
  end_ += *got;
  return {};
}

Status BufReader::ReadFull(std::uint8_t* dst, std::size_t n, Deadline deadline) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ < end_) {
      std::size_t take = std::min(n - done, end_ - pos_);
      std::memcpy(dst + done, buf_.data() + pos_, take);
      pos_ += take;
      done += take;
      continue;
    }
    // Large reads go straight to the caller's buffer.
    Status got;
    if (n - done >= buf_.size()) {
      auto direct = s_.ReadSome(dst + done, n - done, deadline);
      if (direct)
        done += *direct;
      else
        got = std::unexpected(direct.error());
    } else {
      got = fill(deadline);
    }
    if (!got) {
      if (got.error().Is(ErrEOF) && done > 0) return Fail("unexpected EOF");
      return got;
    }
  }
  return {};
}

Result<std::string> BufReader::ReadLine(std::size_t max, Deadline deadline) {
  std::string line;
  for (;;) {
    auto* start = buf_.data() + pos_;
    auto* nl = static_cast<std::uint8_t*>(std::memchr(start, '\n', end_ - pos_));
    std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : end_ - pos_;
    line.append(reinterpret_cast<const char*>(start), take);
    pos_ += take;
    if (line.size() > max) return Fail("line too long");
    if (nl) break;
    if (auto f = fill(deadline); !f) {
      if (f.error().Is(ErrEOF) && !line.empty()) return Fail("unexpected EOF");
      return std::unexpected(f.error());
    }
  }
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tovc::wsclient
