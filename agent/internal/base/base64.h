// Strict Base64: the standard alphabet with padding and the URL-safe
// alphabet without it. Decoders refuse foreign characters (line breaks
// included) and misplaced padding; with Strict::yes they also refuse unused
// trailing bits that are not zero, so every text has one decoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovc::base {

using Bytes = std::vector<std::uint8_t>;

enum class Strict { no, yes };

std::string EncodeStd(std::span<const std::uint8_t> data);
std::string EncodeRawURL(std::span<const std::uint8_t> data);
inline std::string EncodeStd(std::string_view s) {
  return EncodeStd({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
inline std::string EncodeRawURL(std::string_view s) {
  return EncodeRawURL({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// Padding is required.
Result<Bytes> DecodeStd(std::string_view text, Strict strict = Strict::yes);
// Padding is refused.
Result<Bytes> DecodeRawURL(std::string_view text, Strict strict = Strict::yes);

}  // namespace tovc::base
