#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "video/nal.h"
#include "video/pixels.h"
#include "video/testimage.h"
#include "video/video.h"

namespace tovc::video {
namespace {

using namespace std::chrono_literals;

// A decoded picture: its size and the Y, U and V samples of one pixel.
struct Decoded {
  int w = 0, h = 0;
  const unsigned char* planes[3] = {};
  int strides[2] = {};
  std::array<int, 3> YUVAt(int x, int y) const {
    return {planes[0][y * strides[0] + x], planes[1][y / 2 * strides[1] + x / 2],
            planes[2][y / 2 * strides[1] + x / 2]};
  }
};

// Decodes access units with OpenH264's decoder.
class Decoder {
 public:
  Decoder() {
    WelsCreateDecoder(&dec_);
    SDecodingParam p{};
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    dec_->Initialize(&p);
  }
  ~Decoder() {
    dec_->Uninitialize();
    WelsDestroyDecoder(dec_);
  }
  // The decoded picture (valid until the next call), or 0 × 0 when none came out.
  Decoded Picture(const Unit& au) {
    Decoded d;
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    const long rv = dec_->DecodeFrameNoDelay(au.data(), int(au.size()), planes, &info);
    if (rv != 0 || info.iBufferStatus != 1) return d;
    d.w = info.UsrData.sSystemBuffer.iWidth;
    d.h = info.UsrData.sSystemBuffer.iHeight;
    std::copy(planes, planes + 3, d.planes);
    std::copy(info.UsrData.sSystemBuffer.iStride, info.UsrData.sSystemBuffer.iStride + 2, d.strides);
    return d;
  }
  // The Y, U and V samples of the picture `au` decodes to; empty when the
  // decoder reports any error or gives no picture.
  std::vector<std::uint8_t> Samples(const Unit& au) {
    const Decoded d = Picture(au);
    std::vector<std::uint8_t> out;
    if (d.w == 0) return out;
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane == 0 ? d.w : d.w / 2, ph = plane == 0 ? d.h : d.h / 2;
      const int stride = d.strides[plane == 0 ? 0 : 1];
      for (int y = 0; y < ph; ++y)
        out.insert(out.end(), d.planes[plane] + y * stride, d.planes[plane] + y * stride + pw);
    }
    return out;
  }
  // The decoded picture's width and height, or 0 × 0 when none came out.
  std::pair<int, int> Decode(const Unit& au) {
    const Decoded d = Picture(au);
    return {d.w, d.h};
  }

 private:
  ISVCDecoder* dec_ = nullptr;
};

bool isKey(const Unit& au) {
  // Parameter sets first, then the IDR slice.
  const std::vector<int> t = NALTypes(au);
  return t.size() >= 3 && t[0] == 7 && t[1] == 8 && std::ranges::find(t, 5) != t.end();
}

TEST(OpenH264, KeyFramesCarryParameterSetsAndDecode) {
  constexpr int w = 640, h = 360;
  auto enc = NewH264({w, h, 30, 1'500'000});
  ASSERT_TRUE(enc) << enc.error().Text();
  auto* named = dynamic_cast<Named*>(enc->get());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Name(), "H.264 (OpenH264)");
  auto* rate = dynamic_cast<BitrateSetter*>(enc->get());
  ASSERT_NE(rate, nullptr);

  Decoder dec;
  int keys = 0, decoded = 0, produced = 0;
  for (int i = 0; i < 12; ++i) {
    if (i == 6) (*enc)->ForceKeyframe();
    if (i == 8) rate->SetBitrate(400'000);
    auto units = (*enc)->Encode(testing::DesktopPicture(w, h, i), i * 33ms);
    ASSERT_TRUE(units) << units.error().Text();
    for (const Unit& au : *units) {
      const std::vector<int> types = NALTypes(au);
      ASSERT_FALSE(types.empty());
      const bool idr = std::ranges::find(types, 5) != types.end();
      EXPECT_EQ(idr, isKey(au)) << "frame " << i;
      if (idr) {
        ++keys;
        EXPECT_TRUE(i == 0 || i == 6) << "unexpected key frame " << i;
      }
      ++produced;
      if (dec.Decode(au) == std::make_pair(w, h)) ++decoded;
    }
    if (i == 0 || i == 6) {
      EXPECT_TRUE(units->size() == 1 && isKey(units->front())) << "frame " << i;
    }
  }
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(produced, 12);
  EXPECT_EQ(decoded, produced);
  EXPECT_TRUE((*enc)->Close());
}

// Motion at a modest bitrate: every frame comes out (worse, not fewer) and
// the only key frame is the first, in one slice or in several.
TEST(OpenH264, MotionKeepsEveryFrameWithoutUnaskedKeyFrames) {
  constexpr int fps = 30, frames = 45;
  struct Case {
    const char* name;
    int bitrate;
    image::RGBA (*picture)(int, int, int);
    int w = 640, h = 360;
  };
  const Case cases[] = {
      {"text scrolling", 1'200'000,
       [](int pw, int ph, int i) { return testing::ScrollingText(pw, ph, i, 30); }},
      {"text scrolling, low target", 300'000,
       [](int pw, int ph, int i) { return testing::ScrollingText(pw, ph, i, 30); }},
      {"window dragged", 1'200'000, testing::DesktopPicture},
      {"text scrolling at 720p, low target", 500'000,
       [](int pw, int ph, int i) { return testing::ScrollingText(pw, ph, i, 30); }, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.w, h = c.h;
    auto enc = NewH264({w, h, fps, c.bitrate});
    ASSERT_TRUE(enc) << enc.error().Text();
    int produced = 0, keys = 0;
    for (int i = 0; i < frames; ++i) {
      auto units = (*enc)->Encode(c.picture(w, h, i), i * 1s / fps);
      ASSERT_TRUE(units) << units.error().Text();
      for (const Unit& au : *units) {
        ++produced;
        if (isKey(au)) ++keys;
      }
    }
    EXPECT_EQ(produced, frames);
    EXPECT_EQ(keys, 1);
  }
}

// Four flat quadrants come back, after encoding and decoding, with the
// luma and chroma of their colours (so the planes reach OpenH264 in the
// right places and order).
TEST(OpenH264, DecodedColoursMatchTheConversion) {
  constexpr int w = 320, h = 240;
  struct Quadrant {
    std::uint8_t r, g, b;
    std::array<int, 3> yuv;
  };
  const Quadrant quads[4] = {{255, 0, 0, {82, 90, 240}},
                             {0, 255, 0, {144, 54, 34}},
                             {0, 0, 255, {41, 240, 110}},
                             {255, 255, 255, {235, 128, 128}}};
  image::RGBA img(image::MakeRect(0, 0, w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Quadrant& q = quads[(y >= h / 2) * 2 + (x >= w / 2)];
      std::uint8_t* p = img.At(x, y);
      p[0] = q.r, p[1] = q.g, p[2] = q.b, p[3] = 255;
    }
  }
  auto enc = NewH264({w, h, 30, 2'000'000});
  ASSERT_TRUE(enc) << enc.error().Text();
  auto units = (*enc)->Encode(img, 0ms);
  ASSERT_TRUE(units && units->size() == 1);
  Decoder dec;
  const Decoded d = dec.Picture(units->front());
  ASSERT_EQ(std::make_pair(d.w, d.h), std::make_pair(w, h));
  for (int i = 0; i < 4; ++i) {
    const auto got = d.YUVAt(w / 4 + (i % 2) * w / 2, h / 4 + (i / 2) * h / 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], quads[i].yuv[c], 3) << "quadrant " << i << " plane " << c;
  }
}

// Repeats of the last picture, alone and in long runs between encoded
// frames and across a key frame, decode without an error to exactly the
// picture before them, and the encoder's frames after them still decode to
// what they decoded to without repeats (the same encoder, fed the same
// frames, run once with and once without repeats). At 720p the encoder cuts
// its pictures into slices, one per core, and encodes them at once; its
// output then varies from run to run, so there the two runs' pictures must
// be as close to the source as each other rather than equal.
// The mean absolute difference of two pictures' samples.
double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

class OpenH264Sizes : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(OpenH264Sizes, RepeatsDecodeToThePreviousPicture) {
  const int w = GetParam().first, h = GetParam().second;
  // Repeats after each encoded frame i; frame 5 is forced to be a key frame.
  // 70 in a row wrap the frame numbers (16 with this encoder).
  const int repeatsAfter[] = {1, 0, 70, 3, 0, 2, 1, 0, 5, 1};
  auto run = [&](bool withRepeats, std::vector<std::vector<std::uint8_t>>& encodedPictures) {
    auto made = NewH264({w, h, 30, 800'000});
    ASSERT_TRUE(made) << made.error().Text();
    auto* rep = dynamic_cast<Repeating*>(made->get());
    ASSERT_NE(rep, nullptr);
    EXPECT_FALSE(rep->Repeat()) << "nothing to repeat before the first frame";
    Decoder dec;
    for (int i = 0; i < int(std::size(repeatsAfter)); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      if (i == 5) {
        (*made)->ForceKeyframe();
        EXPECT_FALSE(rep->Repeat()) << "a key frame is due";
      }
      auto units = (*made)->Encode(testing::DesktopPicture(w, h, i), i * 33ms);
      ASSERT_TRUE(units && units->size() == 1);
      const auto picture = dec.Samples(units->front());
      ASSERT_FALSE(picture.empty());
      encodedPictures.push_back(picture);
      for (int r = 0; withRepeats && r < repeatsAfter[i]; ++r) {
        auto again = rep->Repeat();
        ASSERT_TRUE(again);
        EXPECT_LT(again->size(), 32u);
        EXPECT_EQ(NALTypes(*again), std::vector<int>{1});
        ASSERT_TRUE(dec.Samples(*again) == picture) << "repeat " << r;
      }
    }
  };
  std::vector<std::vector<std::uint8_t>> plain, repeated;
  run(false, plain);
  run(true, repeated);
  ASSERT_EQ(repeated.size(), plain.size());
  if (w < 1280) {
    EXPECT_TRUE(repeated == plain) << "the encoder's frames decode differently among repeats";
    return;
  }
  // As far from the source as without repeats (a wrong reference drifts).
  std::vector<std::uint8_t> source(I420Size(w, h));
  for (std::size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_TRUE(ToI420(testing::DesktopPicture(w, h, int(i)), source));
    EXPECT_NEAR(meanDifference(repeated[i], source), meanDifference(plain[i], source), 0.25);
  }
}

INSTANTIATE_TEST_SUITE_P(OpenH264, OpenH264Sizes,
                         ::testing::Values(std::pair{320, 240}, std::pair{1280, 720}), [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(OpenH264, RefusesWrongSizeAndUseAfterClose) {
  auto enc = NewH264({320, 240, 0, 0});
  ASSERT_TRUE(enc) << enc.error().Text();
  auto wrong = (*enc)->Encode(testing::DesktopPicture(320, 242, 0), 0ms);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "frame size does not match the encoder");
  // The origin does not matter, only the size.
  image::RGBA moved = testing::DesktopPicture(320, 240, 0);
  auto borrowed = image::RGBA::Borrow(moved.Data(), moved.Stride(), image::MakeRect(-320, 100, 0, 340));
  EXPECT_TRUE((*enc)->Encode(borrowed, 0ms));
  EXPECT_TRUE((*enc)->Close());
  EXPECT_TRUE((*enc)->Close());
  auto closed = (*enc)->Encode(moved, 33ms);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "encoder closed");
}

TEST(OpenH264, NewH264RefusesOddSizes) {
  auto enc = NewH264({1280, 719, 30, 0});
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().Text(), "encoder size must be positive and even");
}

}  // namespace
}  // namespace tovc::video
