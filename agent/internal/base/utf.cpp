/*
 * Converts between UTF-8 and UTF-16, turning each malformed byte or unit into U+FFFD. DecodeUTF8
 * reads one code point and advances the index, and every function that takes UTF-8 drives it
 * through ForEachCodePoint, so they all share its replacement rules. ToUTF16 encodes through
 * appendUTF16, while ToUTF8 pairs surrogates itself and encodes with AppendUTF8. A rejected
 * sequence consumes only its first byte, so the bytes after it are examined again as fresh starts.
 */
#include "base/utf.h"

namespace tovc::base {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void appendUTF16(std::u16string& out, char32_t cp) {
  // Code points come from DecodeUTF8, which never yields a surrogate or a value above 0x10FFFF.
  if (cp < 0x10000) {
    out += char16_t(cp);
  } else {
    // Example: U+1F600 becomes 0xF600; its high ten bits 0x3D give 0xD83D and its low ten bits
    // 0x200 give 0xDE00.
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
  }
}
}  // namespace

char32_t DecodeUTF8(std::string_view s, std::size_t& i) {
  // The caller must keep i < s.size(); ForEachCodePoint's loop condition does.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // The smallest code point that this length may encode; anything below it is an overlong form.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Stray continuation bytes (0x80–0xBF) and bytes 0xF8–0xFF end up here.
    ++i;
    return kReplacement;
  }
  // Example: "\xE2\x82" at the end needs 3 bytes but only 2 remain, so the lead byte is replaced
  // and 0x82 later gets its own U+FFFD.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Example: C0 AF decodes to 0x2F, which is below min 0x80, so it is overlong; ED A0 80 decodes
  // to the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // Only one byte is consumed even when the continuation bytes were well formed, so ED A0 80
    // yields three replacements.
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void AppendUTF8(std::string& out, char32_t cp) {
  // Example: € 0x20AC takes the three-byte branch and becomes E2 82 AC.
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::u16string ToUTF16(std::string_view utf8) {
  std::u16string out;
  // Each UTF-8 byte yields at most one UTF-16 unit (four bytes give two), so this reservation is
  // never exceeded.
  out.reserve(utf8.size());
  ForEachCodePoint(utf8, [&](char32_t cp) { appendUTF16(out, cp); });
  return out;
}

std::string ToUTF8(std::u16string_view utf16) {
  std::string out;
  // A lower bound only: one unit may need up to three bytes.
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUTF8(out, kReplacement);
    } else {
      AppendUTF8(out, u);
    }
  }
  return out;
}

std::size_t UTF16Len(std::string_view utf8) {
  std::size_t n = 0;
  // Counts two units for code points that need a surrogate pair, which equals ToUTF16's length
  // without building the string.
  ForEachCodePoint(utf8, [&](char32_t cp) { n += cp >= 0x10000 ? 2 : 1; });
  return n;
}

std::string ValidUTF8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Valid input comes back byte for byte; every rejected byte becomes the three bytes EF BF BD.
  ForEachCodePoint(utf8, [&](char32_t cp) { AppendUTF8(out, cp); });
  return out;
}

}  // namespace tovc::base
