// iphlpapi is delay-loaded (cmake/Deps.cmake): it loads at the first call,
// from System32.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2 before windows.h, and iphlpapi after both.
#include <iphlpapi.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "rtc/localaddr.h"

namespace tovc::rtc {
namespace {

bool routable(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return (a >> 24) != 127 && (a >> 16) != 0xA9FE;  // loopback, link-local
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_LINKLOCAL(&a);
  }
  return false;
}

bool anyRoutable(const IP_ADAPTER_ADDRESSES* adapters) {
  for (auto* a = adapters; a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (u->Address.lpSockaddr && routable(u->Address.lpSockaddr)) return true;
    }
  }
  return false;
}

}  // namespace

bool HasRoutableAddress() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<std::uint8_t> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the calls; a few tries are enough.
  for (int i = 0; i < 3 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                              &size);
  }
  if (rc == ERROR_NO_DATA) return false;
  if (rc != NO_ERROR) return true;  // let ICE find out for itself
  return anyRoutable(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()));
}

}  // namespace tovc::rtc
