/*
 * Checks that valid text survives a UTF-8 → UTF-16 → UTF-8 round trip unchanged, and that
 * malformed input in either direction becomes U+FFFD, one per rejected byte or unit.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

namespace tovc::base {
namespace {

TEST(UTF, RoundTripsValidText) {
  std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::u16string w = ToUTF16(s);
  EXPECT_EQ(w, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(ToUTF8(w), s);
  // Four code points, but the emoji needs a surrogate pair, so there are 5 units.
  EXPECT_EQ(UTF16Len(s), 5u);
}

TEST(UTF, ReplacesInvalidInput) {
  struct {
    std::string in;
    std::u16string want;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},            // cut short
      {"a\x80z", u"a\uFFFDz"},
  };
  // Each case's count of U+FFFD equals the number of bytes that DecodeUTF8 rejects one at a time.
  for (const auto& c : cases) EXPECT_EQ(ToUTF16(c.in), c.want);
  EXPECT_EQ(ToUTF8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(ToUTF8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
  EXPECT_EQ(ValidUTF8("a\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tovc::base
