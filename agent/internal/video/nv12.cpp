#include <cstdint>

#include "video/pixels.h"

namespace tovc::video {

namespace {

inline std::uint8_t luma(int r, int g, int b) {
  return std::uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

}  // namespace

void nv12Rows(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z) {
  const int top = src.Bounds().min.y;
  const int left = src.Bounds().min.x;
  std::uint8_t* chroma = dst + std::ptrdiff_t(w) * h;
  for (int p = a; p < z; ++p) {
    const std::uint8_t* s0 = src.At(left, top + 2 * p);
    const std::uint8_t* s1 = s0 + src.Stride();
    std::uint8_t* y0 = dst + std::ptrdiff_t(2 * p) * w;
    std::uint8_t* y1 = y0 + w;
    std::uint8_t* uv = chroma + std::ptrdiff_t(p) * w;
    for (int x = 0; x + 1 < w; x += 2) {
      const std::uint8_t* a0 = s0 + 4 * x;
      const std::uint8_t* a1 = s1 + 4 * x;
      y0[x] = luma(a0[0], a0[1], a0[2]);
      y0[x + 1] = luma(a0[4], a0[5], a0[6]);
      y1[x] = luma(a1[0], a1[1], a1[2]);
      y1[x + 1] = luma(a1[4], a1[5], a1[6]);
      const int r = (a0[0] + a0[4] + a1[0] + a1[4]) >> 2;
      const int g = (a0[1] + a0[5] + a1[1] + a1[5]) >> 2;
      const int b = (a0[2] + a0[6] + a1[2] + a1[6]) >> 2;
      uv[x] = std::uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      uv[x + 1] = std::uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

base::Status ToNV12(const image::RGBA& src, std::span<std::uint8_t> dst) {
  const int w = src.Width(), h = src.Height();
  if (w <= 0 || h <= 0) return {};
  if (dst.size() < std::size_t(w) * std::size_t(h) * 3 / 2) return base::Fail("nv12 buffer too small");
  parallelRows(h / 2, long(w) * h, [&](int a, int z) { nv12Rows(src, dst.data(), w, h, a, z); });
  return {};
}

}  // namespace tovc::video
