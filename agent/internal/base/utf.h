// UTF-8 ⇄ UTF-16. Invalid input (bad sequences, overlong forms, surrogates
// in UTF-8, lone surrogates in UTF-16) becomes U+FFFD, one per bad unit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovc::base {

std::u16string ToUTF16(std::string_view utf8);
std::string ToUTF8(std::u16string_view utf16);
// Length in UTF-16 code units of the UTF-8 text, after the same replacement.
std::size_t UTF16Len(std::string_view utf8);
// The text with every invalid sequence replaced by U+FFFD.
std::string ValidUTF8(std::string_view utf8);

// Calls fn(codepoint) for every code point of `utf8`, invalid sequences
// reported as U+FFFD.
template <class Fn>
void ForEachCodePoint(std::string_view utf8, Fn&& fn);

// Decodes one code point at `i`, advancing it; U+FFFD for an invalid sequence
// (advancing by one byte).
char32_t DecodeUTF8(std::string_view s, std::size_t& i);
void AppendUTF8(std::string& out, char32_t cp);

template <class Fn>
void ForEachCodePoint(std::string_view utf8, Fn&& fn) {
  std::size_t i = 0;
  while (i < utf8.size()) fn(DecodeUTF8(utf8, i));
}

}  // namespace tovc::base
