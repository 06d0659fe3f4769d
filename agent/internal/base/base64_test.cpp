/*
 * Tests both Base64 alphabets by encoding and then decoding known values. It also checks that each
 * malformed input is refused, and that only trailing bits are forgiven when strictness is off.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace tovc::base {
namespace {

std::string str(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(Base64, EncodesBothAlphabets) {
  struct {
    // The bytes fb ff bf yield indices 62, 63, 62, 63, the only positions where the two alphabets
    // differ.
    std::string in, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  // Each case is checked both ways, so encoding and decoding must agree exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeStd(c.in), c.std);
    EXPECT_EQ(EncodeRawURL(c.in), c.url);
    EXPECT_EQ(str(*DecodeStd(c.std)), c.in);
    EXPECT_EQ(str(*DecodeRawURL(c.url)), c.in);
  }
}

TEST(Base64, RefusesWhatIsNotStrictlyWellFormed) {
  struct {
    const char* text;
    bool url;
    Strict strict;
  } bad[] = {
      {"Zg", false, Strict::yes},     // padding required
      {"Zg=", false, Strict::yes},    // wrong length
      {"Z===", false, Strict::yes},   // too much padding
      {"Zm=v", false, Strict::yes},   // padding inside
      {"Zg==", true, Strict::yes},    // padding refused
      {"Zm9v\n", true, Strict::yes},  // line break is foreign
      {"Zm+v", true, Strict::yes},    // other alphabet
      {"Zm_v", false, Strict::yes},   // other alphabet
      {"Z", true, Strict::yes},       // impossible length
      {"Zh", true, Strict::yes},      // non-zero trailing bits
      {"Zh==", false, Strict::yes},
  };
  for (const auto& b : bad) {
    auto r = b.url ? DecodeRawURL(b.text, b.strict) : DecodeStd(b.text, b.strict);
    // The text is streamed so a failing case shows which input was wrongly accepted.
    EXPECT_FALSE(r) << b.text;
  }
  // The same "Zh" is accepted without strictness, so its refusal above came only from the non-zero
  // trailing bits.
  EXPECT_EQ(str(*DecodeRawURL("Zh", Strict::no)), "f");
}

}  // namespace
}  // namespace tovc::base
