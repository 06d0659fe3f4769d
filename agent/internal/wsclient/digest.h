// The two primitives the WebSocket handshake and frame masks need, from the
// platform's own library (OpenSSL on Linux, CNG on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace tovc::wsclient {

// Fills dst from the system's cryptographic random source.
base::Status RandomBytes(std::span<std::uint8_t> dst);
std::array<std::uint8_t, 20> SHA1(std::string_view data);

}  // namespace tovc::wsclient
