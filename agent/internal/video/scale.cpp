#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/kernels.h"
#include "video/pixels.h"

namespace tovc::video {

namespace {

// Source span [from, to) of destination index i out of n, from m source items.
struct Span {
  int from, to;
  int size() const { return to - from; }
};

Span box(int m, int n, int i) {
  const int a = int((long long)m * i / n);
  const int b = int((long long)m * (i + 1) / n);
  return {a, std::max(b, a + 1)};
}

std::vector<Span> columnBoxes(int sw, int w) {
  std::vector<Span> cols(w);
  for (int x = 0; x < w; ++x) cols[x] = box(sw, w, x);
  return cols;
}

// The widest and tallest box: the ratio rounded up, at least 1.
int largestSpan(int m, int n) { return std::max(1, (m + n - 1) / n); }

// Boxes of up to 2 × 128 pixels: column sums fit in 16 bits and each box
// reads at most two neighbouring columns.
bool narrowBoxes(const image::RGBA& dst, const image::RGBA& src) {
  return largestSpan(src.Width(), dst.Width()) <= 2 && largestSpan(src.Height(), dst.Height()) <= 128;
}

// Dividing a box sum s of n pixels (s ≤ 255n) by n, truncated, is done as
// int((float(s) + 0.5) × float(1/n)): s + 0.5 lies at least 0.5/n from a
// multiple of n, which float rounding cannot cross for n ≤ kFastBoxPixels
// (checked exhaustively at every multiple). Scales holds float(1/n) for each
// destination column, four copies per pixel, for the one or two box heights
// that occur.
class Scales {
 public:
  explicit Scales(const std::vector<Span>& cols) : cols_(cols) {}

  const float* For(int boxH) {
    for (auto& [height, scales] : rows_) {
      if (height == boxH) return scales.data();
    }
    // Four spare lanes: the odd last pixel of a row is done as a pair with itself.
    std::vector<float> scales(cols_.size() * 4 + 4);
    for (std::size_t x = 0; x < cols_.size(); ++x) {
      std::fill_n(scales.begin() + std::ptrdiff_t(4 * x), 4, float(1.0 / double(boxH * cols_[x].size())));
    }
    rows_.emplace_back(boxH, std::move(scales));
    return rows_.back().second.data();
  }

 private:
  const std::vector<Span>& cols_;
  std::vector<std::pair<int, std::vector<float>>> rows_;
};

// Four channel sums (32-bit lanes, two pixels) to bytes: the truncated means.
__attribute__((target("avx2"))) inline std::uint64_t meansOfTwo(__m256i sums, const float* scales) {
  const __m256 s = _mm256_add_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(0.5f));
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(s, _mm256_loadu_ps(scales)));
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  return std::uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
}

template <class TwoPixels>
__attribute__((target("avx2"))) inline void storeRow(std::uint8_t* d, int w, TwoPixels two) {
  int x = 0;
  for (; x + 1 < w; x += 2) {
    const std::uint64_t px = two(x, x + 1);
    std::memcpy(d + 4 * x, &px, 8);
  }
  if (x < w) {
    const std::uint64_t px = two(x, x);
    std::memcpy(d + 4 * x, &px, 4);
  }
}

// The four channel sums of each source column over the box's rows, for boxes
// of at most kMaxRows16 rows (so that they fit in 16 bits).
constexpr int kMaxRows16 = 257;

__attribute__((target("avx2"))) void columnSums16(const image::RGBA& src, Span rows, std::uint16_t* sums) {
  const int n = 4 * src.Width(), wide = n & ~15;
  for (int k = 0; k < rows.size(); ++k) {
    const std::uint8_t* row = src.Row(src.Bounds().min.y + rows.from + k);
    for (int i = 0; i < wide; i += 16) {
      const __m256i px = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
      auto* out = reinterpret_cast<__m256i*>(sums + i);
      _mm256_storeu_si256(out, k == 0 ? px : _mm256_add_epi16(_mm256_loadu_si256(out), px));
    }
    for (int i = wide; i < n; ++i) sums[i] = std::uint16_t((k == 0 ? 0 : sums[i]) + row[i]);
  }
}

// Narrow boxes: 16-bit column sums of the box's rows, then per pixel its
// first column plus, masked, its second.
__attribute__((target("avx2"))) void scaleNarrow(image::RGBA& dst, const image::RGBA& src, int a, int z) {
  const int w = dst.Width(), sw = src.Width();
  const std::vector<Span> cols = columnBoxes(sw, w);
  Scales scales(cols);
  std::vector<std::uint64_t> masks(2 * std::size_t(w));
  for (int x = 0; x < w; ++x) {
    masks[2 * x] = ~0ULL;
    masks[2 * x + 1] = cols[x].size() == 2 ? ~0ULL : 0;
  }
  std::vector<std::uint16_t> sums(std::size_t(4 * sw) + 4);  // a zero column past the end
  for (int y = a; y < z; ++y) {
    const Span rows = box(src.Height(), dst.Height(), y);
    columnSums16(src, rows, sums.data());
    const float* sc = scales.For(rows.size());
    storeRow(
        dst.Row(y), w, [&](int x0, int x1) __attribute__((target("avx2"))) {
          const __m256i v =
              _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(sums.data() + 4 * cols[x1].from),
                                  reinterpret_cast<const __m128i*>(sums.data() + 4 * cols[x0].from));
          const __m256i m = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(masks.data() + 2 * x1),
                                                reinterpret_cast<const __m128i*>(masks.data() + 2 * x0));
          const __m256i both = _mm256_and_si256(v, m);
          const __m256i pair = _mm256_add_epi16(both, _mm256_srli_si256(both, 8));
          const __m256i sums32 = _mm256_unpacklo_epi16(pair, _mm256_setzero_si256());
          return meansOfTwo(sums32, sc + 4 * x0);
        });
  }
}

// Any boxes up to kFastBoxPixels: running column totals of the box's rows,
// so each box sum is one difference. Totals may wrap; differences stay exact
// while a box sum fits in 32 bits. `column` has room for 4 × width sums.
__attribute__((target("avx2"))) void prefixSums(const image::RGBA& src, Span rows, std::uint16_t* column,
                                                std::uint32_t* prefix) {
  __m128i run = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix), run);
  if (rows.size() <= kMaxRows16) {
    columnSums16(src, rows, column);
    for (int i = 0; i < src.Width(); ++i) {
      run = _mm_add_epi32(
          run, _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + 4 * i))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + 4 * (i + 1)), run);
    }
    return;
  }
  const std::uint8_t* first = src.Row(src.Bounds().min.y + rows.from);
  for (int i = 0; i < src.Width(); ++i) {
    const std::uint8_t* p = first + 4 * i;
    __m128i c = _mm_cvtepu8_epi32(_mm_loadu_si32(p));
    for (int k = 1; k < rows.size(); ++k) {
      c = _mm_add_epi32(c, _mm_cvtepu8_epi32(_mm_loadu_si32(p + std::ptrdiff_t(k) * src.Stride())));
    }
    run = _mm_add_epi32(run, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + 4 * (i + 1)), run);
  }
}

__attribute__((target("avx2"))) void scaleWide(image::RGBA& dst, const image::RGBA& src, int a, int z) {
  const int w = dst.Width();
  const std::vector<Span> cols = columnBoxes(src.Width(), w);
  Scales scales(cols);
  std::vector<std::uint32_t> prefix(std::size_t(src.Width() + 1) * 4);
  std::vector<std::uint16_t> column(std::size_t(src.Width()) * 4);
  for (int y = a; y < z; ++y) {
    const Span rows = box(src.Height(), dst.Height(), y);
    prefixSums(src, rows, column.data(), prefix.data());
    const float* sc = scales.For(rows.size());
    const std::uint32_t* p = prefix.data();
    storeRow(
        dst.Row(y), w, [&](int x0, int x1) __attribute__((target("avx2"))) {
          const __m256i hi = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 4 * cols[x1].to),
                                                 reinterpret_cast<const __m128i*>(p + 4 * cols[x0].to));
          const __m256i lo = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 4 * cols[x1].from),
                                                 reinterpret_cast<const __m128i*>(p + 4 * cols[x0].from));
          return meansOfTwo(_mm256_sub_epi32(hi, lo), sc + 4 * x0);
        });
  }
}

}  // namespace

void scaleRowsScalar(image::RGBA& dst, const image::RGBA& src, int a, int z) {
  const image::Rect sb = src.Bounds();
  const int w = dst.Width(), h = dst.Height(), sh = sb.Dy();
  const std::vector<Span> cols = columnBoxes(sb.Dx(), w);
  std::vector<std::uint64_t> sums(std::size_t(sb.Dx()) * 4);
  for (int y = a; y < z; ++y) {
    const Span rows = box(sh, h, y);
    std::fill(sums.begin(), sums.end(), 0);
    for (int sy = rows.from; sy < rows.to; ++sy) {
      const std::uint8_t* s = src.Row(sb.min.y + sy);
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += s[i];
    }
    std::uint8_t* d = dst.Row(y);
    for (int x = 0; x < w; ++x) {
      std::uint64_t acc[4] = {0, 0, 0, 0};
      for (int sx = cols[x].from; sx < cols[x].to; ++sx) {
        for (int c = 0; c < 4; ++c) acc[c] += sums[std::size_t(sx) * 4 + c];
      }
      const std::uint64_t n = std::uint64_t(rows.size()) * std::uint64_t(cols[x].size());
      for (int c = 0; c < 4; ++c) d[4 * x + c] = std::uint8_t(acc[c] / n);
    }
  }
}

bool fastBoxes(const image::RGBA& dst, const image::RGBA& src) {
  return long(largestSpan(src.Width(), dst.Width())) * largestSpan(src.Height(), dst.Height()) <=
         kFastBoxPixels;
}

void scaleRowsAVX2(image::RGBA& dst, const image::RGBA& src, int a, int z) {
  if (narrowBoxes(dst, src)) {
    scaleNarrow(dst, src, a, z);
  } else {
    scaleWide(dst, src, a, z);
  }
}

void scaleRows(image::RGBA& dst, const image::RGBA& src, int a, int z) {
  if (hasAVX2() && fastBoxes(dst, src)) {
    scaleRowsAVX2(dst, src, a, z);
  } else {
    scaleRowsScalar(dst, src, a, z);
  }
}

const image::RGBA& ScaleInto(image::RGBA& dst, const image::RGBA& src, int w, int h) {
  const image::Rect want = image::MakeRect(0, 0, w, h);
  if (src.Bounds() == want) return src;
  if (dst.Bounds() != want) dst.Reset(want);
  if (w <= 0 || h <= 0 || src.Bounds().Empty()) return dst;
  parallelRows(h, long(w) * h, [&](int a, int z) { scaleRows(dst, src, a, z); });
  return dst;
}

}  // namespace tovc::video
