// SHA-1, needed only for the WebSocket handshake's accept value, from
// the platform's own library (OpenSSL on Linux, CNG on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tovc::wsclient {

std::array<std::uint8_t, 20> SHA1(std::string_view data);

}  // namespace tovc::wsclient
