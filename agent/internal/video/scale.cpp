#include <cstdint>
#include <vector>

#include "video/pixels.h"

namespace tovc::video {

namespace {

// Source span [from, to) of destination index i out of n, from m source items.
struct Span {
  int from, to;
};

std::vector<Span> boxes(int m, int n) {
  std::vector<Span> out(n);
  for (int i = 0; i < n; ++i) {
    const int a = int((long long)m * i / n);
    int b = int((long long)m * (i + 1) / n);
    if (b <= a) b = a + 1;
    out[i] = {a, b};
  }
  return out;
}

}  // namespace

const image::RGBA& ScaleInto(image::RGBA& dst, const image::RGBA& src, int w, int h) {
  const image::Rect sb = src.Bounds();
  if (sb == image::MakeRect(0, 0, w, h)) return src;
  const image::Rect want = image::MakeRect(0, 0, w, h);
  if (dst.Bounds() != want) dst.Reset(want);
  if (w <= 0 || h <= 0 || sb.Empty()) return dst;
  const std::vector<Span> cols = boxes(sb.Dx(), w);
  const std::vector<Span> rows = boxes(sb.Dy(), h);
  parallelRows(h, long(w) * h, [&](int a, int z) {
    std::vector<std::uint32_t> sums(std::size_t(sb.Dx()) * 4);
    for (int y = a; y < z; ++y) {
      std::fill(sums.begin(), sums.end(), 0);
      for (int sy = rows[y].from; sy < rows[y].to; ++sy) {
        const std::uint8_t* s = src.Row(sb.min.y + sy);
        for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += s[i];
      }
      const std::uint32_t boxH = std::uint32_t(rows[y].to - rows[y].from);
      std::uint8_t* d = dst.Row(y);
      for (int x = 0; x < w; ++x) {
        std::uint64_t acc[4] = {0, 0, 0, 0};
        for (int sx = cols[x].from; sx < cols[x].to; ++sx) {
          for (int c = 0; c < 4; ++c) acc[c] += sums[std::size_t(sx) * 4 + c];
        }
        const std::uint64_t n = std::uint64_t(boxH) * std::uint64_t(cols[x].to - cols[x].from);
        for (int c = 0; c < 4; ++c) d[4 * x + c] = std::uint8_t(acc[c] / n);
      }
    }
  });
  return dst;
}

}  // namespace tovc::video
