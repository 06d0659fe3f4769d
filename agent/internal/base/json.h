// JSON helpers around nlohmann/json. Objects keep their keys sorted, so the
// messages we send list their members in ascending name order.
//
// Field<T> reads one member strictly: a missing or null member is T's zero
// value; a member of the wrong type (a fraction or a string where an integer
// belongs, an integer out of T's range) is an error naming the member.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace tovc::base {

using Json = nlohmann::json;

// How deeply objects and arrays may nest in any text from outside (the
// broker, a data channel, the page). Copying and comparing a value recurse
// once per level, so a deeper text could overflow a small thread stack.
inline constexpr int MaxDepth = 16;

// Parses exactly one JSON object (nothing may follow it), nested at most
// MaxDepth levels deep; the parse stops at the first level too many. Never
// throws.
Result<Json> ParseObject(std::string_view text);
// Parses exactly one JSON value of any kind, bounded like ParseObject; the
// reader's own text on a syntax error. Never throws.
Result<Json> ParseValue(std::string_view text);
// Compact text; invalid UTF-8 in strings is replaced, never thrown.
std::string Dump(const Json& j);

Error FieldError(std::string_view key, std::string_view want);

template <class T>
Result<T> Field(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return T{};
  const Json& v = *it;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return Fail(FieldError(key, "boolean"));
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return Fail(FieldError(key, "integer in range"));
      }
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (s > 0 &&
           static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return Fail(FieldError(key, "integer in range"));
      }
      return static_cast<T>(s);
    }
    return Fail(FieldError(key, "integer"));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return Fail(FieldError(key, "number"));
    return v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return Fail(FieldError(key, "string"));
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!v.is_array()) return Fail(FieldError(key, "array of strings"));
    std::vector<std::string> out;
    for (const auto& e : v) {
      if (!e.is_string()) return Fail(FieldError(key, "array of strings"));
      out.push_back(e.get<std::string>());
    }
    return out;
  } else if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else {
    static_assert(sizeof(T) == 0, "unsupported field type");
  }
}

}  // namespace tovc::base
