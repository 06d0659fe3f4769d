#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "rtc/rxmark.h"

namespace tovc::rtc {
namespace {

// The arrival time of the last datagram read from the socket (the first
// call switches the kernel's time-stamping on, so a datagram already read
// then may be dated at the call).
std::optional<std::uint64_t> datagramMark(int fd) {
  timeval tv{};
  if (ioctl(fd, SIOCGSTAMP, &tv) == 0) {
    return static_cast<std::uint64_t>(tv.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(tv.tv_usec);
  }
  if (errno == ENOENT) return 0;
  return std::nullopt;
}

std::optional<std::uint64_t> streamMark(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_segs_in) + sizeof info.tcpi_segs_in) {
    return std::nullopt;
  }
  return info.tcpi_segs_in;
}

}  // namespace

std::optional<std::uint64_t> ReceiveMark(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return std::nullopt;
  if (type == SOCK_DGRAM) return datagramMark(fd);
  if (type == SOCK_STREAM) return streamMark(fd);
  return std::nullopt;
}

}  // namespace tovc::rtc
