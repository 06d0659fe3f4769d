#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "rtc/localaddr.h"

namespace tovc::rtc {
namespace {

bool routable(const sockaddr* sa) {
  const void* addr = nullptr;
  std::size_t size = 0;
  if (sa->sa_family == AF_INET) addr = &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, size = 4;
  if (sa->sa_family == AF_INET6) addr = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, size = 16;
  return IsRoutable({static_cast<const std::uint8_t*>(addr), size});
}

}  // namespace

bool HasRoutableAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // let ICE find out for itself
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    found = i->ifa_addr && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK) && routable(i->ifa_addr);
  }
  freeifaddrs(list);
  return found;
}

}  // namespace tovc::rtc
