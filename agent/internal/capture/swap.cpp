/*
 * Converts BGRA pixels to RGBA with alpha forced opaque, writing src into dst. swapRange picks the
 * AVX2 kernel when the processor has AVX2, found by one cached check, and the scalar kernel
 * otherwise; the scalar kernel also finishes each AVX2 range. SwapBGRA converts small frames on
 * the calling thread. It splits large ones into disjoint ranges, one per jthread, and all of them
 * join before it returns.
 */
#include "capture/swap.h"

#include <immintrin.h>

#include <cstring>
#include <thread>
#include <vector>

#include "capture/capture.h"

namespace tovc::capture {

void swapRangeScalar(std::uint8_t* dst, const std::uint8_t* src, std::size_t a, std::size_t b) {
  // Whole 32-bit words: B G R A in memory is 0xAARRGGBB on a little-endian
  // machine; RGBA in memory is 0xAABBGGRR with alpha forced to 0xFF.
  for (std::size_t i = a; i < b; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    // Example: bytes 33 22 11 80 load as 0x80112233 and become 0xFF332211, which is stored as 11
    // 22 33 FF.
    v = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
    std::memcpy(dst + 4 * i, &v, 4);
  }
}

bool swapHasAVX2() {
  // As a function-local static, the CPU check runs only once, on first use, and is initialised
  // thread-safely.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Eight pixels at a time: one byte shuffle within each pixel, alpha or'ed in.
__attribute__((target("avx2"))) void swapRangeAVX2(std::uint8_t* dst, const std::uint8_t* src, std::size_t a,
                                                   std::size_t b) {
  // vpshufb shuffles within each 128-bit lane, so the same per-lane mask, which swaps bytes 0 and
  // 2 of each pixel, is given twice.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6,
                                         5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
  std::size_t i = a;
  for (; i + 8 <= b; i += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i),
                        _mm256_or_si256(_mm256_shuffle_epi8(px, order), alpha));
  }
  // Fewer than eight pixels remain here.
  swapRangeScalar(dst, src, i, b);
}

void swapRange(std::uint8_t* dst, const std::uint8_t* src, std::size_t a, std::size_t b) {
  if (swapHasAVX2()) {
    swapRangeAVX2(dst, src, a, b);
  } else {
    swapRangeScalar(dst, src, a, b);
  }
}

unsigned swapParts(std::size_t pixels, unsigned procs) {
  if (pixels < kParallelSwapPixels || procs <= 1) return 1;
  return procs < kMaxSwapThreads ? procs : kMaxSwapThreads;
}

void SwapBGRA(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
  const std::size_t n = std::min(dst.size(), src.size()) / 4;
  // hardware_concurrency may return 0, which swapParts treats like a single processor.
  const unsigned parts = swapParts(n, std::thread::hardware_concurrency());
  if (parts == 1) {
    swapRange(dst.data(), src.data(), 0, n);
    return;
  }
  // Ranges are rounded up: for example, 1,000,003 pixels over 8 parts gives 125,001 per part, with
  // a shorter last part. Rounding up can also leave fewer threads than parts.
  const std::size_t per = (n + parts - 1) / parts;
  std::vector<std::jthread> workers;
  workers.reserve(parts);
  for (std::size_t a = 0; a < n; a += per) {
    const std::size_t b = std::min(n, a + per);
    // Capturing `dst` and `src` by reference holds because `workers` is destroyed, which joins
    // every jthread, before the function returns.
    workers.emplace_back([&dst, &src, a, b] { swapRange(dst.data(), src.data(), a, b); });
  }
}

}  // namespace tovc::capture
