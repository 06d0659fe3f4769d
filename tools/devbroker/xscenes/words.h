// Deterministic made-up content, so that every run draws the same pictures
// and every row differs from its neighbours (as real text does to an
// encoder's motion search).
#pragma once

#include <cstdint>
#include <string>

namespace xscenes {

// A well-mixed number from `n` and `salt`.
uint32_t mix(uint64_t n, uint64_t salt = 0);
// A prose-like line of about `words` words for row `n`.
std::string proseLine(long n, int words);
// A word from the list, by number.
const char* word(uint32_t n);

}  // namespace xscenes
