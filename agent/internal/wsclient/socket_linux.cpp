/*
 * Implements the Linux side of Socket: non-blocking descriptors, with each wait a poll over the
 * data descriptor and an eventfd. Wake writes to the eventfd and nothing ever reads it, so once
 * woken every later poll, and the resolver's wait, ends with ErrSocketShut. Connect resolves
 * first, by a numeric parse or else a getaddrinfo_a lookup polled in slices, then tries each
 * address on its own descriptor. TryRecv/TrySend each make one non-blocking call returning 0 when
 * it would block; the shared loops and TLS sessions build on them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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

namespace {

Error sysError(std::string_view op, int err) {
  return Error::New(std::string(op) + ": " + std::strerror(err));
}

// poll takes an int of milliseconds. Rounding up keeps it from returning just before the deadline:
// 1.2 ms left becomes 2. Past deadlines give 0, and long ones are capped near 12 days, after which
// waitFor loops again.
int pollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - base::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

void setOptions(int fd) {
  // Keep-alive probes start after 30 s idle and repeat every 30 s. No-delay sends small frames at
  // once. Failures of these options are not checked.
  int on = 1, idle = 30;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool woken(int wake) {
  // A zero timeout makes this a check, not a wait.
  pollfd p{wake, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Resolves host:port in the background so that the wait can end early: at the
// deadline or when `wake` becomes readable. A lookup that cannot be cancelled
// is waited for, since the resolver still writes into the request.
Result<addrinfo*> resolve(const std::string& host, const std::string& port, Deadline deadline, int wake) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // An address literal needs no lookup, and no resolver thread (which
  // ThreadSanitizer cannot follow).
  addrinfo numeric = hints;
  // An address literal resolves here at once. Any other host fails this parse and falls through to
  // the background lookup.
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* literal = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &literal) == 0) return literal;
  gaicb req{};
  req.ar_name = host.c_str();
  req.ar_service = port.c_str();
  req.ar_request = &hints;
  gaicb* list[1] = {&req};
  sigevent none{};
  // SIGEV_NONE asks for no completion notice, since completion is found by polling gai_error
  // below.
  none.sigev_notify = SIGEV_NONE;
  if (int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, &none); rc != 0) {
    return Fail("lookup " + host + ": " + gai_strerror(rc));
  }
  // Stays successful while the wait goes on; holds why it ended early.
  Status waiting;
  // Each pass checks the wake channel, then the deadline, so a wake-up wins when both hold.
  while (gai_error(&req) == EAI_INPROGRESS) {
    if (woken(wake)) {
      waiting = Fail(ErrSocketShut);
    } else if (base::Clock::now() >= deadline) {
      waiting = Fail(ErrTimeout);
    }
    if (!waiting) {
      // An uncancelled lookup still writes into req, which lives on this stack frame, so it must
      // finish before returning.
      if (gai_cancel(&req) != EAI_CANCELED) {
        while (gai_error(&req) == EAI_INPROGRESS) gai_suspend(list, 1, nullptr);
      }
      break;
    }
    // Returns as soon as the lookup is done; the slice bounds how late a
    // wake-up is noticed.
    timespec slice{0, 20'000'000};
    // 20 ms slices bound how late a wake or deadline is seen.
    gai_suspend(list, 1, &slice);
  }
  int rc = gai_error(&req);
  // The caller owns the list and must freeaddrinfo it, as Connect does.
  if (rc == 0 && waiting) return req.ar_result;
  // A lookup that finished just as the wait was cut short still allocated a list, which is freed
  // here.
  if (rc == 0) freeaddrinfo(req.ar_result);
  if (!waiting) return std::unexpected(waiting.error());
  return Fail("lookup " + host + ": " + gai_strerror(rc));
}

}  // namespace

Result<std::unique_ptr<Socket>> Socket::New() {
  // The eventfd starts at 0, so it is unreadable until Wake writes to it. Non-blocking keeps a
  // write from ever waiting.
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Fail(sysError("eventfd", errno));
  // fd_ is -1 until Connect or Adopt sets it.
  return std::unique_ptr<Socket>(new Socket(-1, wake));
}

Result<std::unique_ptr<Socket>> Socket::Adopt(NativeSocket fd) {
  int sock = static_cast<int>(fd);
  auto s = New();
  // The descriptor is closed on failure too, so Adopt always takes ownership of it.
  if (!s) {
    ::close(sock);
    return s;
  }
  // accept4 in Accept only sets close-on-exec, so non-blocking mode is set here.
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
  setOptions(sock);
  (*s)->fd_ = sock;
  return s;
}

Result<std::unique_ptr<Socket>> Socket::ListenLoopback() {
  auto s = New();
  if (!s) return s;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(sysError("listen", errno));
  (*s)->fd_ = fd;
  // Port 0 in the zeroed address lets the kernel pick a free port, which LocalPort reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    return Fail(sysError("listen", errno));
  }
  return s;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  ::close(static_cast<int>(wake_));
}

void Socket::Wake() {
  std::uint64_t one = 1;
  (void)!::write(static_cast<int>(wake_), &one, sizeof one);
}

void Socket::shutdownBoth() {
  if (fd_ >= 0) ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

std::uint16_t Socket::LocalPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // 0 means the port could not be read.
  if (::getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

Status Socket::waitFor(Want want, Deadline deadline) {
  for (;;) {
    short events = want == Want::Write ? POLLOUT : POLLIN;
    // The eventfd is polled beside the data descriptor so Wake or Close ends the wait at once.
    pollfd fds[2] = {{static_cast<int>(fd_), events, 0}, {static_cast<int>(wake_), POLLIN, 0}};
    int n = ::poll(fds, 2, pollTimeout(deadline));
    // A signal interrupted the poll; it is retried with a freshly computed timeout.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(sysError("poll", errno));
    // Checked before the timeout case, so a woken socket reports ErrSocketShut even when the
    // deadline has also passed.
    if (fds[1].revents) return Fail(ErrSocketShut);
    // poll can return before the deadline when pollTimeout capped a long one, so the wait only
    // ends once the clock confirms it.
    if (n == 0) {
      if (base::Clock::now() >= deadline) return Fail(ErrTimeout);
      continue;
    }
    // Error or hang-up flags also count as ready; the caller's next send or receive reports them.
    return {};
  }
}

Status Socket::Connect(const std::string& host, const std::string& port, Deadline deadline) {
  auto list = resolve(host, port, deadline, static_cast<int>(wake_));
  if (!list) return std::unexpected(list.error());
  // Returned as is when the lookup yields no addresses.
  Status last = Fail("lookup " + host + ": no address");
  for (addrinfo* a = *list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Failing to create a descriptor stops the attempts rather than trying other families.
    if (fd < 0) {
      last = Fail(sysError("socket", errno));
      break;
    }
    setOptions(fd);
    // The descriptor from a failed earlier attempt is replaced, since a failed connect cannot be
    // retried on it.
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = fd;
    last = connectTo(a->ai_addr, a->ai_addrlen, deadline);
    // Other failures, such as a refused connection, move on to the next address. Wake and timeout
    // end all attempts, since they would end the next one too.
    if (last || last.error().Is(ErrSocketShut) || last.error().Is(ErrTimeout)) break;
  }
  freeaddrinfo(*list);
  return last;
}

Status Socket::connectTo(const void* addr, std::size_t len, Deadline deadline) {
  int fd = static_cast<int>(fd_);
  if (::connect(fd, static_cast<const sockaddr*>(addr), static_cast<socklen_t>(len)) == 0) return {};
  // EINPROGRESS is the normal answer of a non-blocking connect. Completion shows as writability.
  if (errno != EINPROGRESS) return Fail(sysError("connect", errno));
  if (auto w = waitFor(Want::Write, deadline); !w) return w;
  int err = 0;
  socklen_t errLen = sizeof err;
  // SO_ERROR holds the outcome of the finished connect, for example a refusal.
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
  if (err != 0) return Fail(sysError("connect", err));
  return {};
}

Result<std::unique_ptr<Socket>> Socket::Accept(Deadline deadline) {
  for (;;) {
    int c = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return Adopt(c);
    // EAGAIN means no connection is pending yet, so the loop waits for the listener to become
    // readable.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail(sysError("accept", errno));
    if (auto w = waitFor(Want::Read, deadline); !w) return std::unexpected(w.error());
  }
}

Result<std::size_t> Socket::TryRecv(std::uint8_t* dst, std::size_t n) {
  for (;;) {
    ssize_t got = ::recv(static_cast<int>(fd_), dst, n, 0);
    if (got > 0) return static_cast<std::size_t>(got);
    // A zero-byte receive is the peer's orderly end, reported as ErrEOF so that 0 can mean "would
    // block".
    if (got == 0) return Fail(ErrEOF);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return Fail(sysError("read", errno));
  }
}

Result<std::size_t> Socket::TrySend(const std::uint8_t* src, std::size_t n) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    ssize_t put = ::send(static_cast<int>(fd_), src, n, MSG_NOSIGNAL);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return Fail(sysError("write", errno));
  }
}

}  // namespace tovc::wsclient
