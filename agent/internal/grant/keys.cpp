/*
 * Parses the comma-separated trusted-key list compiled into the build and caches the result for
 * the process. Each entry is trimmed and must have the form "kid:key", with a 43-character
 * base64url key that decodes to 32 bytes. An entry that fails any check is skipped without error,
 * and the test key id is always skipped.
 */
#include <algorithm>

#include "grant/internal.h"

namespace tovc::grant {

const std::string_view BuildKeys = TOVC_BROKER_KEYS;

namespace {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// "^([a-z0-9][a-z0-9-]{0,31}):([A-Za-z0-9_-]{43})$" → key id and key text.
std::optional<std::pair<std::string_view, std::string_view>> splitEntry(std::string_view e) {
  auto colon = e.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view kid = e.substr(0, colon), key = e.substr(colon + 1);
  if (!isKid(kid) || !isB64Run(key, 43, 43)) return std::nullopt;
  return std::pair{kid, key};
}

}  // namespace

Keys ParseKeys(std::string_view s) {
  Keys out;
  while (true) {
    auto comma = s.find(',');
    auto entry = splitEntry(trimSpace(s.substr(0, comma)));
    // "test-1" is the key id of published test keys: never trusted.
    if (entry && entry->first != "test-1") {
      auto key = base::DecodeRawURL(entry->second, base::Strict::no);
      // A later entry with the same key id overwrites an earlier one; a key that doesn't decode to
      // 32 bytes is dropped silently.
      if (key && key->size() == 32) out[std::string(entry->first)] = std::move(*key);
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

const Keys& TrustedKeys() {
  // Parsed once, on the first call; later calls return the same map.
  static const Keys keys = ParseKeys(BuildKeys);
  return keys;
}

}  // namespace tovc::grant
