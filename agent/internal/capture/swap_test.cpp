/*
 * Tests SwapBGRA, swapParts and both kernels against a byte-wise reference conversion.
 * Destinations are prefilled with 0xEE, so any byte written outside the intended range shows up as
 * a mismatch. The AVX2 kernel is tested only where the processor has AVX2.
 */
#include "capture/swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "capture/capture.h"

namespace tovc::capture {
namespace {

std::vector<std::uint8_t> pattern(std::size_t pixels) {
  std::vector<std::uint8_t> v(pixels * 4);
  // Adding i / 251 to i * 7 breaks the period of 256 that i * 7 alone has, so a pixel taken from a
  // distant offset would still differ.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

// The byte-wise reference: B G R A → R G B 255.
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& src, std::size_t pixels) {
  // Bytes past `pixels` keep 0xEE, matching the untouched tail of a prefilled destination.
  std::vector<std::uint8_t> out(src.size(), 0xEE);
  for (std::size_t p = 0; p < pixels; ++p) {
    out[4 * p + 0] = src[4 * p + 2];
    out[4 * p + 1] = src[4 * p + 1];
    out[4 * p + 2] = src[4 * p + 0];
    out[4 * p + 3] = 255;
  }
  return out;
}

TEST(SwapBGRA, ConvertsOnePixel) {
  std::vector<std::uint8_t> src{10, 20, 30, 0}, dst(4);
  SwapBGRA(dst, src);
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{30, 20, 10, 255}));
}

TEST(SwapBGRA, ShorterDestinationConvertsOnlyWholePixelsItHolds) {
  auto src = pattern(4);
  // Ten bytes hold two whole pixels, so only eight bytes may change.
  std::vector<std::uint8_t> dst(10, 0xEE);  // two whole pixels and two spare bytes
  SwapBGRA(dst, src);
  auto want = reference(src, 2);
  want.resize(10);
  want[8] = want[9] = 0xEE;
  EXPECT_EQ(dst, want);
}

TEST(SwapBGRA, TrailingPartialSourcePixelIsLeftAlone) {
  auto src = pattern(3);
  // Eleven bytes give two whole pixels; the third, partial one must not be written.
  src.resize(11);
  std::vector<std::uint8_t> dst(12, 0xEE);
  SwapBGRA(dst, src);
  auto want = reference(pattern(3), 2);
  EXPECT_EQ(std::vector<std::uint8_t>(dst.begin(), dst.begin() + 8),
            std::vector<std::uint8_t>(want.begin(), want.begin() + 8));
  EXPECT_EQ(dst[8], 0xEE);
  EXPECT_EQ(dst[11], 0xEE);
}

TEST(SwapBGRA, SplitsFromThresholdOnlyWithSeveralProcessors) {
  // These check one part just below the threshold, one part with a single processor, one per
  // processor at the threshold, and the cap of kMaxSwapThreads.
  EXPECT_EQ(swapParts(kParallelSwapPixels - 1, 8), 1u);
  EXPECT_EQ(swapParts(kParallelSwapPixels, 1), 1u);
  EXPECT_EQ(swapParts(kParallelSwapPixels, 2), 2u);
  EXPECT_EQ(swapParts(kParallelSwapPixels, 64), 8u);
}

TEST(SwapBGRA, LargeImagesGiveTheSameResultAsSmallOnes) {
  // These sizes cover one below the threshold (single thread), exactly at it (split), and a size
  // that does not divide evenly over the threads.
  for (std::size_t pixels : {kParallelSwapPixels - 1, kParallelSwapPixels, kParallelSwapPixels * 3 + 5}) {
    auto src = pattern(pixels);
    std::vector<std::uint8_t> dst(src.size(), 0xEE);
    SwapBGRA(dst, src);
    EXPECT_EQ(dst, reference(src, pixels)) << pixels;
  }
}

// Every start and length around the eight-pixel step, both kernels against
// the byte-wise reference; bytes outside [a, b) stay untouched.
TEST(SwapBGRA, KernelsMatchTheReferenceOnEveryRange) {
  // 41 pixels span several eight-pixel steps plus a remainder, so both the vector loop and the
  // scalar tail run.
  const std::size_t pixels = 41;
  const auto src = pattern(pixels);
  const auto full = reference(src, pixels);
  std::vector<void (*)(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t)> kernels{
      swapRangeScalar};
  if (swapHasAVX2()) kernels.push_back(swapRangeAVX2);
  for (auto kernel : kernels) {
    // Starts 0 to 9 cover every offset within an eight-pixel step and one beyond, and each end
    // runs from empty to the full image.
    for (std::size_t a = 0; a < 10; ++a) {
      for (std::size_t b = a; b <= pixels; ++b) {
        std::vector<std::uint8_t> dst(src.size(), 0xEE);
        kernel(dst.data(), src.data(), a, b);
        auto want = std::vector<std::uint8_t>(src.size(), 0xEE);
        std::copy(full.begin() + std::ptrdiff_t(4 * a), full.begin() + std::ptrdiff_t(4 * b),
                  want.begin() + std::ptrdiff_t(4 * a));
        ASSERT_EQ(dst, want) << "pixels " << a << " to " << b;
      }
    }
  }
}

}  // namespace
}  // namespace tovc::capture
