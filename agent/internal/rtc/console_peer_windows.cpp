// Wine starts the Linux script but gives no usable process handle or pipes,
// so the script connects back over loopback TCP (peer.js --connect) and its
// end is seen on that connection.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2 before windows.h.
#include <windows.h>

#include "rtc/console_peer.h"

namespace tovc::rtc::testing {
namespace {

constexpr const wchar_t* nodePath = L"Z:\\usr\\bin\\node";
constexpr long acceptSeconds = 60;

struct Listener {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ~Listener() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

// Listens on a free loopback port; 0 on failure.
int listenOnLoopback(Listener& l) {
  if (l.s == INVALID_SOCKET) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(l.s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l.s, 1) != 0 ||
      getsockname(l.s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

bool startNode(const std::string& script, int port) {
  std::string args = "node " + script + " --connect " + std::to_string(port);
  std::wstring cmd(args.begin(), args.end());  // the path is plain ASCII
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nodePath, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return true;
}

SOCKET acceptOne(SOCKET listener) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  timeval timeout{acceptSeconds, 0};
  if (select(0, &ready, nullptr, nullptr, &timeout) != 1) return INVALID_SOCKET;
  return accept(listener, nullptr, nullptr);
}

}  // namespace

struct ConsolePeer::Link {
  SOCKET sock = INVALID_SOCKET;
};

void ConsolePeer::LinkDeleter::operator()(Link* link) const {
  if (link->sock != INVALID_SOCKET) closesocket(link->sock);
  delete link;
  WSACleanup();
}

std::unique_ptr<ConsolePeer::Link, ConsolePeer::LinkDeleter> ConsolePeer::start(const std::string& script) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return nullptr;
  std::unique_ptr<Link, LinkDeleter> link(new Link);
  Listener listener;
  int port = listenOnLoopback(listener);
  if (port == 0 || !startNode(script, port)) return nullptr;
  link->sock = acceptOne(listener.s);
  if (link->sock == INVALID_SOCKET) return nullptr;
  return link;
}

bool ConsolePeer::write(Link& link, const std::string& line) {
  std::size_t off = 0;
  while (off < line.size()) {
    int n = send(link.sock, line.data() + off, static_cast<int>(line.size() - off), 0);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

long ConsolePeer::read(Link& link, char* buf, std::size_t size) {
  return recv(link.sock, buf, static_cast<int>(size), 0);
}

void ConsolePeer::endInput(Link& link) { shutdown(link.sock, SD_SEND); }

// A script that did not end in time is cut off; it ends itself when the
// connection goes.
void ConsolePeer::stop(Link& link) { shutdown(link.sock, SD_BOTH); }

}  // namespace tovc::rtc::testing
