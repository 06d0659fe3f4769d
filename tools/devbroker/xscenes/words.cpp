#include "words.h"

#include <array>

namespace xscenes {

namespace {
constexpr std::array<const char*, 30> kWords = {
    "session",  "screen", "console", "pointer", "network", "picture", "customer", "window",
    "keyboard", "update", "setting", "printer", "driver",  "folder",  "message",  "account",
    "the",      "a",      "of",      "to",      "and",     "is",      "was",      "with",
    "from",     "after",  "before",  "restart", "install", "open"};
}  // namespace

uint32_t mix(uint64_t n, uint64_t salt) {
  uint64_t z = n * 0x9E3779B97F4A7C15ull + salt * 0xBF58476D1CE4E5B9ull + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31));
}

const char* word(uint32_t n) { return kWords[n % kWords.size()]; }

std::string proseLine(long n, int words) {
  std::string line;
  const int count = words / 2 + static_cast<int>(mix(n, 1) % (words + 1));
  for (int i = 0; i < count; i++) {
    if (i) line += ' ';
    line += word(mix(n, 100 + i));
  }
  return line + '.';
}

}  // namespace xscenes
