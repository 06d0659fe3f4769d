/*
 * Implements the Windows side of Socket over Winsock, started on first use. Waits use select over
 * the data socket and a loopback UDP socket that sends to itself. Wake sends it one datagram that
 * is never received, so every later wait sees it readable and ends with ErrSocketShut. Connect
 * resolves with GetAddrInfoExW, by a numeric parse or else an overlapped lookup checked in 20 ms
 * slices, then tries each address on a fresh non-blocking socket. Common connection errors are
 * reworded to match the texts used on the other platforms.
 */
#include <winsock2.h>
// Winsock 2 must come before windows.h.
#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "wsclient/socket.h"

// Declared here because mingw-w64's headers lack them (ws2_32, Windows 8).
extern "C" {
DECLSPEC_IMPORT int WSAAPI GetAddrInfoExCancel(LPHANDLE handle);
DECLSPEC_IMPORT int WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);
}

namespace tovc::wsclient {

using base::Error;
using base::Fail;
using base::Result;
using base::Status;

namespace {

// Winsock is started once per process and stays up until it ends.
bool winsockStarted() {
  // A function-local static is initialised once even with concurrent callers, and a failed start
  // is remembered, not retried.
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

// The errors a connection meets, in the words used on every platform;
// others in the system's words.
std::string errorText(int err) {
  switch (err) {
    case WSAECONNREFUSED:
      // These texts match the system error texts produced on Linux, so messages read the same
      // across platforms.
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAHOST_NOT_FOUND:
      return "Name or service not known";
  }
  char* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate text, which must be released with
  // LocalFree.
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(err), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // When the system has no text, the number is shown instead: "error 10099".
  std::string out = n > 0 ? std::string(text, n) : "error " + std::to_string(err);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out;
}

Error sysError(std::string_view op, int err) { return Error::New(std::string(op) + ": " + errorText(err)); }

SOCKET native(NativeSocket s) { return static_cast<SOCKET>(s); }

bool setNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

void setOptions(SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // Probes start after 30000 ms idle and repeat every 30000 ms, the same 30 s as on Linux.
  tcp_keepalive ka{1, 30000, 30000};
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr, nullptr);
}

// The wake-up channel: a UDP socket on loopback sending to itself. Once a
// datagram was sent it stays readable, so select() sees it beside the data
// socket.
Result<SOCKET> newWaker() {
  // Every Socket starts with a waker, so this is where Winsock is first started.
  if (!winsockStarted()) return Fail("winsock: WSAStartup failed");
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Fail(sysError("socket", WSAGetLastError()));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  // Binding to port 0 gets a free port. getsockname reads it back, and connecting to that same
  // address makes each send arrive on this socket.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !setNonBlocking(s)) {
    // The error is read before closesocket, which could overwrite it.
    int err = WSAGetLastError();
    closesocket(s);
    return Fail(sysError("wake socket", err));
  }
  return s;
}

bool woken(SOCKET wake) {
  fd_set r;
  FD_ZERO(&r);
  FD_SET(wake, &r);
  timeval now{0, 0};
  // select ignores its first argument on Windows. The zero timeout makes this a check, not a wait.
  return ::select(0, &r, nullptr, nullptr, &now) > 0;
}

timeval selectTimeout(Deadline deadline) {
  // Rounded up so select does not return just before the deadline, and capped like the Linux poll
  // timeout. For example, 2500 ms becomes {2, 500000}.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - base::Clock::now()).count();
  long long ms = std::clamp<long long>(left, 0, 1 << 30);
  return timeval{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
}

std::wstring widen(const std::string& s) {
  // Converting zero characters fails, so an empty string returns early.
  if (s.empty()) return {};
  // The first call only measures the UTF-16 length; the second converts into a string of exactly
  // that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

struct AddrListFree {
  void operator()(ADDRINFOEXW* a) const { FreeAddrInfoExW(a); }
};
using AddrList = std::unique_ptr<ADDRINFOEXW, AddrListFree>;

// Resolves host:port asynchronously so that the wait can end early: at the
// deadline or when `wake` becomes readable. A lookup whose cancellation is
// refused is waited for, since the resolver still writes into the request.
Result<AddrList> resolve(const std::string& host, const std::string& port, Deadline deadline, SOCKET wake) {
  std::wstring name = widen(host), service = widen(port);
  ADDRINFOEXW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOEXW numeric = hints;
  numeric.ai_flags = AI_NUMERICHOST;
  ADDRINFOEXW* list = nullptr;
  if (GetAddrInfoExW(name.c_str(), service.c_str(), NS_DNS, nullptr, &numeric, &list, nullptr, nullptr,
                     nullptr, nullptr) == 0) {
    // An address literal needs no asynchronous lookup.
    return AddrList(list);
  }
  list = nullptr;
  OVERLAPPED ov{};
  // A manual-reset event stays signalled once the lookup completes, so later waits on it return at
  // once.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return Fail(sysError("lookup " + host, static_cast<int>(GetLastError())));
  HANDLE cancel = nullptr;
  int rc = GetAddrInfoExW(name.c_str(), service.c_str(), NS_DNS, nullptr, &hints, &list, nullptr, &ov,
                          nullptr, &cancel);
  // Stays successful while the wait goes on; holds why it ended early.
  Status waiting;
  // Any other rc is taken as the finished lookup's result.
  if (rc == WSA_IO_PENDING) {
    // Each 20 ms slice bounds how late a wake or deadline is noticed.
    while (WaitForSingleObject(ov.hEvent, 20) == WAIT_TIMEOUT) {
      // The wake channel is checked first, so a wake-up wins when the deadline has also passed.
      if (woken(wake)) {
        waiting = Fail(ErrSocketShut);
      } else if (base::Clock::now() >= deadline) {
        waiting = Fail(ErrTimeout);
      }
      if (!waiting) {
        GetAddrInfoExCancel(&cancel);
        // The lookup still writes into ov and list, which live on this stack frame, so it must
        // finish even after a cancel.
        WaitForSingleObject(ov.hEvent, INFINITE);
        break;
      }
    }
    rc = GetAddrInfoExOverlappedResult(&ov);
  }
  CloseHandle(ov.hEvent);
  // Owns the list only on success. A list from a lookup that completed after the wait was cut
  // short is freed here on return.
  AddrList owned(rc == 0 ? list : nullptr);
  if (!waiting) return std::unexpected(waiting.error());
  if (rc != 0) return Fail("lookup " + host + ": " + errorText(rc));
  return owned;
}

}  // namespace

Result<std::unique_ptr<Socket>> Socket::New() {
  auto wake = newWaker();
  if (!wake) return std::unexpected(wake.error());
  // fd_ is -1 until Connect, Adopt or ListenLoopback sets it.
  return std::unique_ptr<Socket>(new Socket(-1, static_cast<NativeSocket>(*wake)));
}

Result<std::unique_ptr<Socket>> Socket::Adopt(NativeSocket fd) {
  auto s = New();
  if (!s) {
    // The socket is closed on failure too, so Adopt always takes ownership of it.
    closesocket(native(fd));
    return s;
  }
  (*s)->fd_ = fd;
  if (!setNonBlocking(native(fd))) return Fail(sysError("socket", WSAGetLastError()));
  setOptions(native(fd));
  return s;
}

Result<std::unique_ptr<Socket>> Socket::ListenLoopback() {
  auto s = New();
  if (!s) return s;
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return Fail(sysError("listen", WSAGetLastError()));
  (*s)->fd_ = static_cast<NativeSocket>(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  BOOL exclusive = TRUE;
  // Exclusive use keeps another socket from binding the same loopback port while the test server
  // holds it.
  setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      !setNonBlocking(fd)) {
    return Fail(sysError("listen", WSAGetLastError()));
  }
  return s;
}

Socket::~Socket() {
  // -1 marks a Socket that never got a data socket.
  if (fd_ != -1) closesocket(native(fd_));
  closesocket(native(wake_));
}

void Socket::Wake() {
  char one = 1;
  ::send(native(wake_), &one, 1, 0);
}

void Socket::shutdownBoth() {
  if (fd_ != -1) ::shutdown(native(fd_), SD_BOTH);
}

std::uint16_t Socket::LocalPort() const {
  sockaddr_in a{};
  int len = sizeof a;
  if (::getsockname(native(fd_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

Status Socket::waitFor(Want want, Deadline deadline) {
  for (;;) {
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(native(wake_), &r);
    // Only one readiness set is watched per wait, chosen by want.
    FD_SET(native(fd_), want == Want::Write ? &w : &r);
    FD_SET(native(fd_), &e);  // a failed connect shows here
    timeval timeout = selectTimeout(deadline);
    // A null timeout makes select wait without limit.
    int n = ::select(0, &r, &w, &e, deadline == kNoDeadline ? nullptr : &timeout);
    if (n == SOCKET_ERROR) return Fail(sysError("select", WSAGetLastError()));
    // Checked before the timeout case, so a woken socket reports ErrSocketShut even when the
    // deadline has also passed.
    if (FD_ISSET(native(wake_), &r)) return Fail(ErrSocketShut);
    // select can return before the deadline when selectTimeout capped a long one, so the loop only
    // ends once the clock confirms it.
    if (n == 0) {
      if (base::Clock::now() >= deadline) return Fail(ErrTimeout);
      continue;
    }
    return {};
  }
}

Status Socket::Connect(const std::string& host, const std::string& port, Deadline deadline) {
  auto list = resolve(host, port, deadline, native(wake_));
  if (!list) return std::unexpected(list.error());
  // Returned as is when the lookup yields no addresses.
  Status last = Fail("lookup " + host + ": no address");
  // mingw-w64 declares ai_next with a differently spelt struct of the same layout.
  for (ADDRINFOEXW* a = list->get(); a; a = reinterpret_cast<ADDRINFOEXW*>(a->ai_next)) {
    SOCKET fd = ::socket(a->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) {
      last = Fail(sysError("socket", WSAGetLastError()));
      break;
    }
    // A socket from a failed earlier attempt is replaced, since a failed connect cannot be retried
    // on it.
    if (fd_ != -1) closesocket(native(fd_));
    // Stored before the mode change so the destructor closes it if that fails.
    fd_ = static_cast<NativeSocket>(fd);
    if (!setNonBlocking(fd)) {
      last = Fail(sysError("socket", WSAGetLastError()));
      break;
    }
    setOptions(fd);
    last = connectTo(a->ai_addr, a->ai_addrlen, deadline);
    // Other failures, such as a refused connection, move on to the next address. Wake and timeout
    // end all attempts. The list is freed when `list` goes out of scope.
    if (last || last.error().Is(ErrSocketShut) || last.error().Is(ErrTimeout)) break;
  }
  return last;
}

Status Socket::connectTo(const void* addr, std::size_t len, Deadline deadline) {
  SOCKET fd = native(fd_);
  if (::connect(fd, static_cast<const sockaddr*>(addr), static_cast<int>(len)) == 0) return {};
  // WSAEWOULDBLOCK is Winsock's answer for a connect still in progress.
  if (int err = WSAGetLastError(); err != WSAEWOULDBLOCK) return Fail(sysError("connect", err));
  // A failed connect shows in the except set, which waitFor counts as ready. SO_ERROR then gives
  // its code.
  if (auto w = waitFor(Want::Write, deadline); !w) return w;
  int err = 0;
  int errLen = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &errLen);
  if (err != 0) return Fail(sysError("connect", err));
  return {};
}

Result<std::unique_ptr<Socket>> Socket::Accept(Deadline deadline) {
  for (;;) {
    SOCKET c = ::accept(native(fd_), nullptr, nullptr);
    if (c != INVALID_SOCKET) return Adopt(static_cast<NativeSocket>(c));
    // WSAEWOULDBLOCK means no connection is pending yet on the non-blocking listener, so the loop
    // waits for it to become readable.
    if (int err = WSAGetLastError(); err != WSAEWOULDBLOCK) return Fail(sysError("accept", err));
    if (auto w = waitFor(Want::Read, deadline); !w) return std::unexpected(w.error());
  }
}

Result<std::size_t> Socket::TryRecv(std::uint8_t* dst, std::size_t n) {
  int got = ::recv(native(fd_), reinterpret_cast<char*>(dst),
                   static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
  if (got > 0) return static_cast<std::size_t>(got);
  // A zero-byte receive is the peer's orderly end, reported as ErrEOF so that 0 can mean "would
  // block".
  if (got == 0) return Fail(ErrEOF);
  int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return 0;
  return Fail(sysError("read", err));
}

Result<std::size_t> Socket::TrySend(const std::uint8_t* src, std::size_t n) {
  int put = ::send(native(fd_), reinterpret_cast<const char*>(src),
                   static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
  if (put >= 0) return static_cast<std::size_t>(put);
  int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return 0;
  return Fail(sysError("write", err));
}

}  // namespace tovc::wsclient
