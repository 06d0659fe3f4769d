/*
 * Checks the pixel routines against plain reference versions written from the formulas: NV12 and
 * I420 conversion, box scaling, FitSize, the parallelRows split and checkOptions. Random pictures
 * with odd sizes, negative or shifted origins and padded rows test stride and bounds handling.
 * Outputs are pre-filled with a marker byte so that unwritten odd rows and columns show up. The
 * kernel test calls the scalar and AVX2 kernels directly, whichever the dispatcher would choose.
 */
#include "video/pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "video/kernels.h"
#include "video/testimage.h"
#include "video/video.h"

namespace tovc::video {
namespace {

using testing::RandomPicture;

// The conversion written out pixel by pixel, straight from the formulas.
std::vector<std::uint8_t> referenceNV12(const image::RGBA& src, std::uint8_t fill) {
  const int w = src.Width(), h = src.Height();
  const image::Point o = src.Bounds().min;
  // fill marks bytes the conversion must leave alone. The loops skip an odd last row or column, so
  // those bytes keep fill.
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3 / 2, fill);
  for (int y = 0; y + 1 < h; y += 2) {
    for (int x = 0; x + 1 < w; x += 2) {
      int sr = 0, sg = 0, sb = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const std::uint8_t* p = src.At(o.x + x + dx, o.y + y + dy);
          out[std::size_t(y + dy) * w + x + dx] =
              std::uint8_t(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
          sr += p[0];
          sg += p[1];
          sb += p[2];
        }
      }
      // A truncated mean, as in the kernels. A floor would differ only for negative sums, which
      // cannot occur here.
      const int r = sr >> 2, g = sg >> 2, b = sb >> 2;
      // Chroma row y / 2 holds w bytes, and columns x and x + 1 hold this block's U and V.
      std::uint8_t* uv = out.data() + std::size_t(w) * h + std::size_t(y / 2) * w + x;
      uv[0] = std::uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      uv[1] = std::uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
  return out;
}

// The same with the chroma pairs split into U and V planes of half width.
std::vector<std::uint8_t> referenceI420(const image::RGBA& src, std::uint8_t fill) {
  const int w = src.Width(), h = src.Height(), cw = w / 2, ch = h / 2;
  const auto nv12 = referenceNV12(src, fill);
  // The luma plane is identical in both layouts, so only chroma is reshuffled.
  std::vector<std::uint8_t> out(nv12.begin(), nv12.begin() + std::ptrdiff_t(w) * h);
  out.resize(I420Size(w, h));
  std::uint8_t* u = out.data() + std::ptrdiff_t(w) * h;
  std::uint8_t* v = u + std::ptrdiff_t(cw) * ch;
  for (int p = 0; p < ch; ++p) {
    for (int k = 0; k < cw; ++k) {
      // NV12 pair k sits at bytes 2k (U) and 2k + 1 (V) of its row.
      u[p * cw + k] = nv12[std::size_t(w) * h + std::size_t(p) * w + 2 * k];
      v[p * cw + k] = nv12[std::size_t(w) * h + std::size_t(p) * w + 2 * k + 1];
    }
  }
  return out;
}

std::vector<std::uint8_t> referenceScale(const image::RGBA& src, int w, int h) {
  const int sw = src.Width(), sh = src.Height();
  const image::Point o = src.Bounds().min;
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    // Destination row y averages source rows [sh·y/h, sh·(y+1)/h), with at least one row. For sh =
    // 5 and h = 12 at y = 2, that is [0, max(1, 1)), so upscaling repeats row 0.
    const int y0 = int((long long)sh * y / h);
    const int y1 = std::max(int((long long)sh * (y + 1) / h), y0 + 1);
    for (int x = 0; x < w; ++x) {
      const int x0 = int((long long)sw * x / w);
      const int x1 = std::max(int((long long)sw * (x + 1) / w), x0 + 1);
      for (int c = 0; c < 4; ++c) {
        long sum = 0;
        for (int sy = y0; sy < y1; ++sy) {
          for (int sx = x0; sx < x1; ++sx) sum += src.At(o.x + sx, o.y + sy)[c];
        }
        // Integer division truncates, so the kernels must truncate the same way.
        out[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t(sum / ((x1 - x0) * (y1 - y0)));
      }
    }
  }
  return out;
}

// Copies rows without their padding, so images with different strides compare byte for byte.
std::vector<std::uint8_t> pixelsOf(const image::RGBA& img) {
  std::vector<std::uint8_t> out;
  for (int y = img.Bounds().min.y; y < img.Bounds().max.y; ++y) {
    const std::uint8_t* row = img.Row(y);
    out.insert(out.end(), row, row + 4 * img.Width());
  }
  return out;
}

image::RGBA solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  image::RGBA img(image::MakeRect(0, 0, w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.At(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return img;
}

TEST(FitSize, Table) {
  struct Case {
    int w, h, maxW, maxH, wantW, wantH;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, 1280, 720},
      {1366, 768, 1280, 720, 1280, 718},
      {1280, 1024, 1920, 1080, 1280, 1024},
      {3, 1, 1280, 720, 2, 2},
      {0, 100, 1280, 720, 0, 0},
      {100, -1, 1280, 720, 0, 0},
      {1080, 1920, 1280, 720, 404, 720},
      {5000, 1, 1280, 720, 1280, 2},
      {2561, 1441, 4000, 4000, 2560, 1440},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitSize(c.w, c.h, c.maxW, c.maxH), std::make_pair(c.wantW, c.wantH))
        << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH;
  }
}

TEST(ToNV12, KnownColours) {
  struct Case {
    std::uint8_t r, g, b, y, u, v;
  };
  // Red has luma (16830 + 128) >> 8 = 66, + 16 = 82.
  const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {255, 0, 0, 82, 90, 240}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(6);
    ASSERT_TRUE(ToNV12(solid(2, 2, c.r, c.g, c.b), out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v})) << int(c.r) << "," << int(c.g);
  }
}

TEST(ToNV12, MatchesReferenceOnOddOffsetsAndStrides) {
  struct Case {
    int w, h, pad;
    image::Point origin;
  };
  // Covers odd widths and heights, negative and large origins, row padding, and widths below, at
  // and above the 32-column AVX2 step.
  const Case cases[] = {
      {2, 2, 0, {0, 0}},        {3, 3, 4, {-5, 7}},        {17, 9, 12, {100, 200}},   {64, 33, 0, {0, 0}},
      {101, 57, 20, {1, 1}},    {640, 360, 8, {1920, 0}},  {639, 361, 0, {-1920, 5}}, {1920, 1080, 0, {0, 0}},
      {1921, 1083, 36, {7, 3}}, {1366, 768, 64, {-3, -3}},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    auto pic = RandomPicture(c.w, c.h, c.origin, c.pad, seed++);
    // The 0xA5 marker survives only where the reference also leaves bytes unwritten.
    std::vector<std::uint8_t> got(std::size_t(c.w) * c.h * 3 / 2, 0xA5);
    ASSERT_TRUE(ToNV12(pic.img, got));
    EXPECT_TRUE(got == referenceNV12(pic.img, 0xA5)) << c.w << "x" << c.h;
    std::vector<std::uint8_t> planar(I420Size(c.w, c.h), 0xA5);
    ASSERT_TRUE(ToI420(pic.img, planar));
    EXPECT_TRUE(planar == referenceI420(pic.img, 0xA5)) << "I420 " << c.w << "x" << c.h;
  }
}

TEST(ToNV12, RefusesShortBuffer) {
  auto pic = RandomPicture(4, 4, {0, 0}, 0, 9);
  // A 4 × 4 picture needs 24 bytes, so 23 fails and every byte must still be 0xA5.
  std::vector<std::uint8_t> out(23, 0xA5);
  EXPECT_FALSE(ToNV12(pic.img, out));
  EXPECT_TRUE(std::ranges::all_of(out, [](std::uint8_t b) { return b == 0xA5; }));
  auto odd = RandomPicture(5, 3, {0, 0}, 0, 9);
  // A 5 × 3 picture has 15 luma bytes plus 2 × 1 bytes each of U and V.
  EXPECT_EQ(I420Size(5, 3), 15u + 2 * 2 * 1);
  std::vector<std::uint8_t> planar(I420Size(5, 3) - 1, 0xA5);
  EXPECT_FALSE(ToI420(odd.img, planar));
  EXPECT_TRUE(std::ranges::all_of(planar, [](std::uint8_t b) { return b == 0xA5; }));
}

TEST(ScaleInto, ReturnsSourceWhenSizeAndOriginMatch) {
  image::RGBA src = solid(8, 6, 1, 2, 3);
  image::RGBA dst;
  // When the size matches at origin (0,0), the source itself comes back and dst stays empty.
  EXPECT_EQ(&ScaleInto(dst, src, 8, 6), &src);
  EXPECT_TRUE(dst.Bounds().Empty());

  // The same size at origin (10, 20) still has to be copied into dst at (0,0).
  auto moved = RandomPicture(8, 6, {10, 20}, 4, 3);
  const image::RGBA& out = ScaleInto(dst, moved.img, 8, 6);
  EXPECT_EQ(&out, &dst);
  EXPECT_EQ(out.Bounds(), image::MakeRect(0, 0, 8, 6));
  EXPECT_EQ(pixelsOf(out), pixelsOf(moved.img));
}

TEST(ScaleInto, AveragesWhenHalvingAndRepeatsWhenDoubling) {
  image::RGBA src(image::MakeRect(0, 0, 4, 4));
  // Distinct byte values make any wrong pairing in the average visible.
  for (int i = 0; i < 64; ++i) src.Data()[i] = std::uint8_t(i * 4);
  image::RGBA half;
  ScaleInto(half, src, 2, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      for (int c = 0; c < 4; ++c) {
        const int sum = src.At(2 * x, 2 * y)[c] + src.At(2 * x + 1, 2 * y)[c] + src.At(2 * x, 2 * y + 1)[c] +
                        src.At(2 * x + 1, 2 * y + 1)[c];
        // Halving averages each 2 × 2 block per channel and truncates.
        EXPECT_EQ(half.At(x, y)[c], sum / 4);
      }
    }
  }
  image::RGBA doubled;
  ScaleInto(doubled, half, 4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Doubling repeats each pixel into a 2 × 2 block.
      EXPECT_TRUE(std::equal(doubled.At(x, y), doubled.At(x, y) + 4, half.At(x / 2, y / 2)));
    }
  }
}

TEST(ScaleInto, MatchesReferenceAndReusesOutput) {
  struct Case {
    int sw, sh, pad;
    image::Point origin;
    int w, h;
  };
  // Includes upscaling (5 × 3 to 12 × 7), uneven ratios (2560 to 1707), extreme aspect ratios, and
  // a same-size source at a non-zero origin.
  const Case cases[] = {
      {1920, 1080, 0, {0, 0}, 1280, 720},
      {1366, 768, 16, {-1366, 0}, 1280, 718},
      {3840, 2160, 0, {5, 5}, 1920, 1080},
      {7, 5, 4, {3, 9}, 3, 2},
      {5, 3, 0, {0, 0}, 12, 7},
      {640, 360, 8, {0, 1}, 640, 360},
      {1000, 10, 0, {0, 0}, 7, 10},
      {33, 65, 12, {2, 2}, 32, 64},
      {2560, 1440, 4, {1, 1}, 1707, 960},
  };
  std::uint32_t seed = 100;
  for (const Case& c : cases) {
    auto pic = RandomPicture(c.sw, c.sh, c.origin, c.pad, seed++);
    image::RGBA dst;
    const image::RGBA& out = ScaleInto(dst, pic.img, c.w, c.h);
    ASSERT_EQ(out.Bounds(), image::MakeRect(0, 0, c.w, c.h));
    EXPECT_TRUE(pixelsOf(out) == referenceScale(pic.img, c.w, c.h)) << c.sw << "x" << c.sh << " → " << c.w;
    const std::uint8_t* buffer = dst.Data();
    auto again = RandomPicture(c.sw, c.sh, c.origin, c.pad, seed++);
    ScaleInto(dst, again.img, c.w, c.h);
    // A second call with the same size must write into the existing buffer and not reallocate it.
    EXPECT_EQ(dst.Data(), buffer);
    EXPECT_TRUE(pixelsOf(dst) == referenceScale(again.img, c.w, c.h));
  }
}

// Both kernels of each routine, whichever the machine would pick.
TEST(Kernels, ScalarAndAVX2MatchTheFormulas) {
  // The AVX2 kernels cannot run without AVX2, so the test is skipped.
  if (!hasAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Case {
    int w, h, pad;
    image::Point origin;
    int dw, dh;
  };
  // 2000 × 1 has no row pair, so both conversions must leave all bytes at the marker. Other cases
  // cover widths under 32 and scaling down to 1 × 1 or 2 × 2.
  const Case cases[] = {{31, 5, 4, {3, 3}, 17, 3},      {64, 8, 0, {0, 0}, 32, 4},
                        {97, 34, 12, {-9, 2}, 200, 70}, {1280, 4, 0, {0, 0}, 853, 3},
                        {300, 300, 8, {1, 1}, 2, 2},    {2000, 1, 0, {5, 0}, 1, 1},
                        {3, 256, 4, {0, 9}, 2, 2},      {4, 600, 0, {0, 0}, 3, 2}};
  std::uint32_t seed = 900;
  for (const Case& c : cases) {
    auto pic = RandomPicture(c.w, c.h, c.origin, c.pad, seed++);
    const auto want = referenceNV12(pic.img, 0x5A);
    for (auto kernel : {nv12RowsScalar, nv12RowsAVX2}) {
      std::vector<std::uint8_t> got(std::size_t(c.w) * c.h * 3 / 2, 0x5A);
      // Runs every row pair in one call, bypassing both the dispatcher and the thread split.
      kernel(pic.img, got.data(), c.w, c.h, 0, c.h / 2);
      EXPECT_TRUE(got == want) << c.w << "x" << c.h;
    }
    const auto wantPlanar = referenceI420(pic.img, 0x5A);
    for (auto kernel : {i420RowsScalar, i420RowsAVX2}) {
      std::vector<std::uint8_t> got(I420Size(c.w, c.h), 0x5A);
      kernel(pic.img, got.data(), c.w, c.h, 0, c.h / 2);
      EXPECT_TRUE(got == wantPlanar) << "I420 " << c.w << "x" << c.h;
    }
    const auto scaled = referenceScale(pic.img, c.dw, c.dh);
    for (auto kernel : {scaleRowsScalar, scaleRowsAVX2}) {
      image::RGBA dst(image::MakeRect(0, 0, c.dw, c.dh));
      kernel(dst, pic.img, 0, c.dh);
      EXPECT_TRUE(pixelsOf(dst) == scaled) << c.w << "x" << c.h << " → " << c.dw << "x" << c.dh;
    }
  }
}

// f may run on several threads, so appends are locked. Sorting removes the order in which the
// threads happen to finish.
std::vector<std::pair<int, int>> rangesOf(int rows, long pixels) {
  std::mutex mu;
  std::vector<std::pair<int, int>> ranges;
  parallelRows(rows, pixels, [&](int a, int z) {
    std::lock_guard lock(mu);
    ranges.emplace_back(a, z);
  });
  std::ranges::sort(ranges);
  return ranges;
}

TEST(ParallelRows, SplitsFrom640x360Only) {
  // 639 × 360 = 230,040 is at most the threshold of 230,399, so one range covers all rows. 640 ×
  // 360 = 230,400 is just above it and must split.
  EXPECT_EQ(rangesOf(360, 639L * 360), (std::vector<std::pair<int, int>>{{0, 360}}));
  const int workers = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
  const auto split = rangesOf(180, 640L * 360);
  EXPECT_EQ(int(split.size()), workers);
  int next = 0;
  for (auto [a, z] : split) {
    EXPECT_EQ(a, next);
    // Each range is the chunk size ceil(180 / workers), except the last, which is cut at 180.
    EXPECT_EQ(z - a, std::min((180 + workers - 1) / workers, 180 - a));
    next = z;
  }
  EXPECT_EQ(next, 180);
}

TEST(CheckOptions, SizesAndDefaults) {
  struct Case {
    Options in;
    bool ok;
    Options want;
  };
  // Odd or non-positive sizes fail. Zero or negative FPS and bitrate take the defaults, and valid
  // values pass unchanged.
  const Case cases[] = {
      {{1280, 719, 30, 1000}, false, {}},
      {{1281, 720, 30, 1000}, false, {}},
      {{0, 720, 30, 1000}, false, {}},
      {{-2, 720, 30, 1000}, false, {}},
      {{1280, 720, 0, 0}, true, {1280, 720, 15, 2'500'000}},
      {{1280, 720, -1, -5}, true, {1280, 720, 15, 2'500'000}},
      {{2, 2, 60, 300'000}, true, {2, 2, 60, 300'000}},
  };
  for (const Case& c : cases) {
    auto got = checkOptions(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << c.in.Width << "x" << c.in.Height;
    if (!c.ok) {
      EXPECT_EQ(got.error().Text(), "encoder size must be positive and even");
      continue;
    }
    EXPECT_EQ(got->Width, c.want.Width);
    EXPECT_EQ(got->Height, c.want.Height);
    EXPECT_EQ(got->FPS, c.want.FPS);
    EXPECT_EQ(got->Bitrate, c.want.Bitrate);
  }
}

}  // namespace
}  // namespace tovc::video
