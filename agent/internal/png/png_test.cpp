/*
 * Checks that Encode and Decode round-trip pixels exactly and that both refuse bad input with
 * their stated messages.
 */
#include "png/png.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tovc::png {
namespace {

TEST(PNG, RoundTripKeepsStraightAlpha) {
  std::vector<std::uint8_t> pix;
  for (int i = 0; i < 3 * 2; i++) {
    // The alphas run 0, 50, …, 250 under differing colours, so a straight-alpha round trip must
    // keep even the transparent first pixel's colour.
    std::uint8_t a = std::uint8_t(i * 50);
    pix.insert(pix.end(), {std::uint8_t(200 - i), std::uint8_t(i * 7), 99, a});
  }
  auto file = Encode(3, 2, pix);
  ASSERT_TRUE(file) << file.error().Text();
  ASSERT_GE(file->size(), 8u);
  EXPECT_EQ(0, std::memcmp(file->data(), "\x89PNG\r\n\x1a\n", 8));
  auto img = Decode(*file);
  ASSERT_TRUE(img) << img.error().Text();
  EXPECT_EQ(3, img->Width);
  EXPECT_EQ(2, img->Height);
  EXPECT_EQ(pix, img->Pix);
}

TEST(PNG, RefusesMismatchedAndBrokenInput) {
  // A 2×2 image needs 16 bytes, not 15.
  EXPECT_EQ("png: bad image", Encode(2, 2, std::vector<std::uint8_t>(15)).error().Text());
  EXPECT_EQ("png: bad image", Encode(0, 2, {}).error().Text());
  std::vector<std::uint8_t> junk{1, 2, 3, 4};
  auto img = Decode(junk);
  ASSERT_FALSE(img);
  EXPECT_TRUE(img.error().Text().starts_with("png: "));
}

}  // namespace
}  // namespace tovc::png
