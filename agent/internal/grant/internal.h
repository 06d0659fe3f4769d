// The verifier's building blocks, shared with its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "grant/grant.h"

namespace tovc::grant {

// The claims of a decoded payload, checked in their fixed order.
base::Result<Claims> validate(const base::Json& c, const Options& o);
// s must be unpadded base64url with zero unused bits; else an Error with `code`.
base::Result<base::Bytes> decodeB64(std::string_view s, std::string_view code);
// 1…max UTF-16 units, no white space at either end, no control, separator
// or direction-mark characters.
bool safeText(std::string_view s, std::size_t max);
// A JSON number written as a positive integer of at most 2^53 − 1.
std::optional<std::int64_t> posInt(const base::Json& v);
std::size_t jsLen(std::string_view s);
bool known(std::string_view p);
// "^[a-z0-9][a-z0-9-]{0,31}$"
bool isKid(std::string_view s);
// "^[A-Za-z0-9_-]{min,max}$"
bool isB64Run(std::string_view s, std::size_t min, std::size_t max);
base::Error fail(std::string_view code);

}  // namespace tovc::grant
