/*
 * Walks the getifaddrs list and stops at the first interface that is up, is not a loopback
 * interface and has an address that is neither loopback nor link-local. The list is freed once any
 * call to getifaddrs succeeds.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "rtc/localaddr.h"

namespace tovc::rtc {
namespace {

bool routable(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    // The top 16 bits equal 0xA9FE exactly for 169.254/16.
    return (a >> 24) != 127 && (a >> 16) != 0xA9FE;  // loopback, link-local
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_LINKLOCAL(&a);
  }
  return false;
}

}  // namespace

bool HasRoutableAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // let ICE find out for itself
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // ifa_addr can be null for interfaces without an address. The `!found` test in the loop ends
    // the walk at the first match.
    found = i->ifa_addr && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK) && routable(i->ifa_addr);
  }
  freeifaddrs(list);
  return found;
}

}  // namespace tovc::rtc
