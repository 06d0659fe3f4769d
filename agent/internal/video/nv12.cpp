/*
 * Converts RGBA pictures to NV12 or I420 with BT.601 studio-range integer formulas. Each source
 * row pair gives two luma rows and one chroma row, and each chroma sample comes from the truncated
 * mean of a 2 × 2 block. The scalar yuvTail and the AVX2 yuvPairAVX2 are templates over the output
 * struct, so one code path writes both layouts. The AVX2 path handles 32 columns at a time and
 * hands the rest to yuvTail. hasAVX2 picks the kernel, and ToNV12 and ToI420 check sizes, then
 * split the row pairs with parallelRows.
 */
#include <immintrin.h>

#include <cstdint>

#include "video/kernels.h"
#include "video/pixels.h"

namespace tovc::video {

namespace {

// Worked examples: white (255) gives (56100 + 128) >> 8 = 219, + 16 = 235; black gives 16.
inline std::uint8_t luma(int r, int g, int b) {
  return std::uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// One row pair's output: two luma rows and the pair's chroma, interleaved
// U, V (NV12) or in two planes of half width (I420).
struct NV12Out {
  std::uint8_t *y0, *y1, *uv;
  // x is always even, so U lands at even offsets and V at the odd offset after it.
  void chroma(int x, std::uint8_t u, std::uint8_t v) const {
    uv[x] = u;
    uv[x + 1] = v;
  }
};

struct I420Out {
  std::uint8_t *y0, *y1, *u, *v;
  void chroma(int x, std::uint8_t cu, std::uint8_t cv) const {
    // One U and one V byte per two columns, so column x maps to x / 2 in each half-width plane.
    u[x / 2] = cu;
    v[x / 2] = cv;
  }
};

// The source rows 2p and 2p + 1.
struct SourcePair {
  const std::uint8_t *s0, *s1;
};

// Rows are addressed from the image's bounds origin and the second row is one stride below, so any
// origin and row padding work.
SourcePair sourcePair(const image::RGBA& src, int p) {
  const std::uint8_t* s0 = src.At(src.Bounds().min.x, src.Bounds().min.y + 2 * p);
  return {s0, s0 + src.Stride()};
}

NV12Out nv12Out(std::uint8_t* dst, int w, int h, int p) {
  std::uint8_t* y0 = dst + std::ptrdiff_t(2 * p) * w;
  // The chroma row p starts after the w × h luma plane and is w bytes long. The products are taken
  // in ptrdiff_t so that large w × h do not overflow int.
  return {y0, y0 + w, dst + std::ptrdiff_t(w) * h + std::ptrdiff_t(p) * w};
}

// Planes of w × h, then (w / 2) × (h / 2) twice.
I420Out i420Out(std::uint8_t* dst, int w, int h, int p) {
  std::uint8_t* y0 = dst + std::ptrdiff_t(2 * p) * w;
  std::uint8_t* u = dst + std::ptrdiff_t(w) * h;
  const std::ptrdiff_t half = w / 2, plane = half * (h / 2);
  // For w = 5 and h = 3: half = 2 and plane = 2, so U starts at 15 and V at 17, and the total is
  // 19 bytes, matching I420Size.
  return {y0, y0 + w, u + p * half, u + plane + p * half};
}

// Columns [x0, w) of one row pair, pixel by pixel.
template <class Out>
void yuvTail(SourcePair s, const Out& o, int x0, int w) {
  // x + 1 < w stops before an odd last column, and row pairs exclude an odd last row, so those
  // bytes stay unwritten.
  for (int x = x0; x + 1 < w; x += 2) {
    const std::uint8_t* a0 = s.s0 + 4 * x;
    const std::uint8_t* a1 = s.s1 + 4 * x;
    o.y0[x] = luma(a0[0], a0[1], a0[2]);
    o.y0[x + 1] = luma(a0[4], a0[5], a0[6]);
    o.y1[x] = luma(a1[0], a1[1], a1[2]);
    o.y1[x + 1] = luma(a1[4], a1[5], a1[6]);
    // The 2 × 2 mean is truncated before the chroma formula is applied, the same way the AVX2
    // blockMean does it.
    const int r = (a0[0] + a0[4] + a1[0] + a1[4]) >> 2;
    const int g = (a0[1] + a0[5] + a1[1] + a1[5]) >> 2;
    const int b = (a0[2] + a0[6] + a1[2] + a1[6]) >> 2;
    // Red (255, 0, 0): U = ((-9690 + 128) >> 8) + 128 = -38 + 128 = 90, and V = (28688 >> 8) + 128
    // = 240. The right shift of a negative value floors.
    o.chroma(x, std::uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
             std::uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128));
  }
}

// 16 pixels' R, G and B as 16-bit lanes, in the order that packus_epi32 leaves
// them: pixels 0-3, 8-11 | 4-7, 12-15 of the 16 starting at `s`.
struct Planes {
  __m256i r, g, b;
};

__attribute__((target("avx2"))) inline Planes planes16(const std::uint8_t* s) {
  // Reads 16 RGBA pixels (64 bytes). Masking after shifts of 0, 8 and 16 isolates R, G and B in
  // 32-bit lanes, and alpha is ignored.
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
  const __m256i m = _mm256_set1_epi32(0xFF);
  return {_mm256_packus_epi32(_mm256_and_si256(lo, m), _mm256_and_si256(hi, m)),
          _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 8), m),
                              _mm256_and_si256(_mm256_srli_epi32(hi, 8), m)),
          _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 16), m),
                              _mm256_and_si256(_mm256_srli_epi32(hi, 16), m))};
}

// Y = ((66R + 129G + 25B + 128) >> 8) + 16; the sum stays below 65536, so
// unsigned 16-bit lanes hold it exactly.
__attribute__((target("avx2"))) inline __m256i luma16(const Planes& p) {
  __m256i s = _mm256_mullo_epi16(p.r, _mm256_set1_epi16(66));
  s = _mm256_add_epi16(s, _mm256_mullo_epi16(p.g, _mm256_set1_epi16(129)));
  s = _mm256_add_epi16(s, _mm256_mullo_epi16(p.b, _mm256_set1_epi16(25)));
  s = _mm256_add_epi16(s, _mm256_set1_epi16(128));
  // Uses a logical shift because the lanes are treated as unsigned.
  return _mm256_add_epi16(_mm256_srli_epi16(s, 8), _mm256_set1_epi16(16));
}

// The truncated mean of each 2 × 2 block from two rows' 16-bit channel lanes,
// as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i blockMean(__m256i row0, __m256i row1) {
  // row0 + row1 sums vertical pairs (at most 510). madd with ones then adds neighbouring 16-bit
  // lanes into one 32-bit lane. In the Planes order these neighbours are always the columns 2k and
  // 2k + 1, so each lane holds one 2 × 2 block sum of at most 1020.
  const __m256i pairs = _mm256_madd_epi16(_mm256_add_epi16(row0, row1), _mm256_set1_epi16(1));
  return _mm256_srli_epi32(pairs, 2);
}

// (c0 × r + c1 × g + c2 × b + 128) >> 8, + 128. The sum lies within ±28,688,
// so signed 16-bit lanes hold it exactly and the shift is arithmetic.
__attribute__((target("avx2"))) inline __m256i chroma16(__m256i r, __m256i g, __m256i b, short c0, short c1,
                                                        short c2) {
  __m256i s = _mm256_mullo_epi16(r, _mm256_set1_epi16(c0));
  s = _mm256_add_epi16(s, _mm256_mullo_epi16(g, _mm256_set1_epi16(c1)));
  s = _mm256_add_epi16(s, _mm256_mullo_epi16(b, _mm256_set1_epi16(c2)));
  s = _mm256_add_epi16(s, _mm256_set1_epi16(128));
  // The arithmetic shift matches the scalar >> on negative sums.
  return _mm256_add_epi16(_mm256_srai_epi16(s, 8), _mm256_set1_epi16(128));
}

// 16 U, V pairs of columns x … x + 31, interleaved in column order.
__attribute__((target("avx2"))) inline void storeChroma(const NV12Out& o, int x, __m256i uv) {
  // The U and V bytes are already interleaved, so 32 bytes go straight to the chroma row from
  // column x.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o.uv + x), uv);
}

__attribute__((target("avx2"))) inline void storeChroma(const I420Out& o, int x, __m256i uv) {
  // U bytes to the front of each lane, V bytes to the back, then the lanes'
  // halves into U 0-15 | V 0-15.
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8,
                                         10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  // The shuffle gathers U into the low 8 bytes and V into the high 8 bytes of each 128-bit lane.
  // The 0xD8 permute (quadwords 0, 2, 1, 3) then puts all 16 U bytes in the low half and all 16 V
  // bytes in the high half.
  const __m256i planar = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(uv, split), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o.u + x / 2), _mm256_castsi256_si128(planar));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o.v + x / 2), _mm256_extracti128_si256(planar, 1));
}

template <class Out>
__attribute__((target("avx2"))) void yuvPairAVX2(SourcePair s, const Out& o, int w) {
  // packs leave 4-byte groups in the order 0, 2, 4, 6, 1, 3, 5, 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Rounds w down to a multiple of 32. For w = 97, wide = 96, and the tail finds 96 + 1 < 97
  // false, so column 96 stays unwritten.
  const int wide = w & ~31;
  for (int x = 0; x < wide; x += 32) {
    // a covers columns x … x + 15 and b covers x + 16 … x + 31; each is 64 bytes of a source row.
    const Planes a0 = planes16(s.s0 + 4 * x), b0 = planes16(s.s0 + 4 * x + 64);
    const Planes a1 = planes16(s.s1 + 4 * x), b1 = planes16(s.s1 + 4 * x + 64);
    // packus_epi16 saturates to bytes, which is harmless because luma tops out at 235.
    const __m256i y0 = _mm256_packus_epi16(luma16(a0), luma16(b0));
    const __m256i y1 = _mm256_packus_epi16(luma16(a1), luma16(b1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o.y0 + x), _mm256_permutevar8x32_epi32(y0, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o.y1 + x), _mm256_permutevar8x32_epi32(y1, order));

    // Packs the 8 + 8 block means into 16 lanes, one per chroma pair of the 32 columns.
    const __m256i rr = _mm256_packs_epi32(blockMean(a0.r, a1.r), blockMean(b0.r, b1.r));
    const __m256i gg = _mm256_packs_epi32(blockMean(a0.g, a1.g), blockMean(b0.g, b1.g));
    const __m256i bb = _mm256_packs_epi32(blockMean(a0.b, a1.b), blockMean(b0.b, b1.b));
    const __m256i u = chroma16(rr, gg, bb, -38, -74, 112);
    const __m256i v = chroma16(rr, gg, bb, 112, -94, -18);
    // Each chroma result fits in its lane's low byte, so U in the low byte and V shifted to the
    // high byte make little-endian U, V byte pairs.
    storeChroma(o, x, _mm256_permutevar8x32_epi32(_mm256_or_si256(u, _mm256_slli_epi16(v, 8)), order));
  }
  // Columns from wide to w go through the scalar code, which gives identical results.
  yuvTail(s, o, wide, w);
}

}  // namespace

bool hasAVX2() {
  // A function-local static is initialised once and thread-safely, so CPU detection runs only on
  // the first call.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Each p is a row pair, so [a, z) are pair indices and never source row numbers.
void nv12RowsScalar(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z) {
  for (int p = a; p < z; ++p) yuvTail(sourcePair(src, p), nv12Out(dst, w, h, p), 0, w);
}

__attribute__((target("avx2"))) void nv12RowsAVX2(const image::RGBA& src, std::uint8_t* dst, int w, int h,
                                                  int a, int z) {
  for (int p = a; p < z; ++p) yuvPairAVX2(sourcePair(src, p), nv12Out(dst, w, h, p), w);
}

void i420RowsScalar(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z) {
  for (int p = a; p < z; ++p) yuvTail(sourcePair(src, p), i420Out(dst, w, h, p), 0, w);
}

__attribute__((target("avx2"))) void i420RowsAVX2(const image::RGBA& src, std::uint8_t* dst, int w, int h,
                                                  int a, int z) {
  for (int p = a; p < z; ++p) yuvPairAVX2(sourcePair(src, p), i420Out(dst, w, h, p), w);
}

void nv12Rows(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z) {
  if (hasAVX2()) {
    nv12RowsAVX2(src, dst, w, h, a, z);
  } else {
    nv12RowsScalar(src, dst, w, h, a, z);
  }
}

void i420Rows(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z) {
  if (hasAVX2()) {
    i420RowsAVX2(src, dst, w, h, a, z);
  } else {
    i420RowsScalar(src, dst, w, h, a, z);
  }
}

base::Status ToNV12(const image::RGBA& src, std::span<std::uint8_t> dst) {
  const int w = src.Width(), h = src.Height();
  // An empty picture succeeds without touching dst.
  if (w <= 0 || h <= 0) return {};
  // Checks the size before any write, so a short buffer is left untouched. A 4 × 4 picture needs
  // 24 bytes, so 23 fails.
  if (dst.size() < std::size_t(w) * std::size_t(h) * 3 / 2) return base::Fail("nv12 buffer too small");
  // Splits h / 2 row pairs, with w × h pixels deciding whether to use threads. The by-reference
  // capture is fine because parallelRows returns only when every range is done.
  parallelRows(h / 2, long(w) * h, [&](int a, int z) { nv12Rows(src, dst.data(), w, h, a, z); });
  return {};
}

std::size_t I420Size(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  // For 5 × 3: 15 luma bytes + 2 × (2 × 1) chroma bytes = 19.
  return std::size_t(w) * std::size_t(h) + 2 * std::size_t(w / 2) * std::size_t(h / 2);
}

base::Status ToI420(const image::RGBA& src, std::span<std::uint8_t> dst) {
  const int w = src.Width(), h = src.Height();
  if (w <= 0 || h <= 0) return {};
  if (dst.size() < I420Size(w, h)) return base::Fail("i420 buffer too small");
  parallelRows(h / 2, long(w) * h, [&](int a, int z) { i420Rows(src, dst.data(), w, h, a, z); });
  return {};
}

}  // namespace tovc::video
