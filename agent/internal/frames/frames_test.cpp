/*
 * Tests the screen-channel framing and the still-frame encoder. Chunk is checked for payload
 * boundaries, header fields and size limits. Encode is checked for id use on changed and repeated
 * pictures, the first picture, empty input, a JPEG error and reduction to MaxWidth. hashImage is
 * checked for fixed values and for ignoring padding and origin, and downscale for the source
 * pixels it picks. Seeded noise pictures give the JPEG real content, and reading back the JPEG
 * header gives the size actually sent.
 */
#include "frames/frames.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <random>

namespace tovc::frames {
namespace {

// Seeded noise, so two pictures of the same size differ only when their seeds do.
image::RGBA noise(int w, int h, std::uint32_t seed) {
  image::RGBA img(image::MakeRect(0, 0, w, h));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int i = 0; i < 4 * w; ++i) img.Row(y)[i] = std::uint8_t(rng());
  }
  return img;
}

struct Header {
  std::uint8_t marker, one, type, zero;
  std::uint32_t id;
  int index, count;
};

// Reads the 12-byte header back, big-endian, as Chunk writes it.
Header headerOf(const Bytes& c) {
  return {c[0],
          c[1],
          c[2],
          c[3],
          std::uint32_t(c[4]) << 24 | std::uint32_t(c[5]) << 16 | std::uint32_t(c[6]) << 8 | c[7],
          c[8] << 8 | c[9],
          c[10] << 8 | c[11]};
}

// Joins the chunks of one picture and reads the JPEG's size.
std::pair<int, int> jpegSize(const std::vector<Bytes>& chunks) {
  Bytes file;
  // Skips each chunk's header; the chunks must come in index order, as Encode returns them.
  for (const Bytes& c : chunks) file.insert(file.end(), c.begin() + HeaderSize, c.end());
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  // Only the JPEG header is parsed, for width and height; a file TurboJPEG cannot parse gives
  // (0,0).
  const int rv = tjDecompressHeader3(d, file.data(), file.size(), &w, &h, &sub, &cs);
  tjDestroy(d);
  return rv == 0 ? std::make_pair(w, h) : std::make_pair(0, 0);
}

TEST(Chunk, SplitsAtPayloadBoundaries) {
  struct Case {
    std::size_t size;
    std::size_t chunks, lastLen;
  };
  // Each case is data size, chunk count and last chunk length including the 12-byte header. 1 byte
  // gives 13. Exactly 16,384 bytes give one full chunk of 16,396, and one byte more spills a
  // 1-byte second chunk. 3*16,384+7 bytes give four chunks, the last 7+12 = 19 bytes long.
  const Case cases[] = {{1, 1, 13}, {16'384, 1, 16'396}, {16'385, 2, 13}, {3 * 16'384 + 7, 4, 19}};
  for (const Case& c : cases) {
    Bytes data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
    auto got = Chunk(0xA1B2C3D4, data);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), c.chunks);
    Bytes joined;
    for (std::size_t i = 0; i < got->size(); ++i) {
      const Bytes& chunk = (*got)[i];
      const Header h = headerOf(chunk);
      EXPECT_EQ(h.marker, 0x50);
      EXPECT_EQ(h.one, 1);
      EXPECT_EQ(h.type, TypeJPEG);
      EXPECT_EQ(h.zero, 0);
      EXPECT_EQ(h.id, 0xA1B2C3D4u);
      EXPECT_EQ(h.index, int(i));
      EXPECT_EQ(h.count, int(c.chunks));
      // Every chunk but the last carries a full payload.
      EXPECT_EQ(chunk.size(), i + 1 < c.chunks ? std::size_t(HeaderSize + ChunkPayload) : c.lastLen);
      joined.insert(joined.end(), chunk.begin() + HeaderSize, chunk.end());
    }
    EXPECT_EQ(joined, data);
  }
}

TEST(Chunk, RefusesNoDataAndMoreThanMaxChunks) {
  auto none = Chunk(1, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "frame size out of range");

  // Exactly MaxChunks full payloads is the largest accepted size; one more byte would need a
  // 4,097th chunk.
  Bytes big(std::size_t(MaxChunks) * ChunkPayload);
  auto most = Chunk(2, big);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), std::size_t(MaxChunks));
  EXPECT_EQ(headerOf(most->back()).index, 4095);
  EXPECT_EQ(headerOf(most->back()).count, 4096);
  // Frees the 4,096 chunks before the larger input is built.
  most->clear();
  big.push_back(0);
  auto over = Chunk(3, big);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "frame size out of range");
}

TEST(Encode, IdsAdvanceOnlyForChangedPictures) {
  Encoder enc = NewEncoder(60, 1920);
  const image::RGBA a = noise(64, 48, 1), b = noise(64, 48, 2);
  struct Step {
    const image::RGBA* img;
    bool chunks;
    std::uint32_t id;
  };
  // A repeated picture gives no chunks, so its id field is not checked; going back to a after b
  // counts as a change and takes id 2.
  const Step steps[] = {{&a, true, 0}, {&a, false, 0}, {&b, true, 1}, {&b, false, 0}, {&a, true, 2}};
  for (const Step& s : steps) {
    auto got = enc.Encode(*s.img);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(!got->empty(), s.chunks);
    if (!s.chunks) continue;
    EXPECT_EQ(headerOf(got->front()).id, s.id);
    EXPECT_EQ(jpegSize(*got), std::make_pair(64, 48));
    const Bytes& first = got->front();
    // The JPEG file's first bytes, FF D8, follow directly after chunk 0's header.
    EXPECT_EQ(first[HeaderSize], 0xFF);
    EXPECT_EQ(first[HeaderSize + 1], 0xD8);
  }
}

TEST(Encode, FirstPictureIsSentAndEmptyIsRefused) {
  Encoder enc = NewEncoder(60, 0);
  // The first picture is sent whatever its content.
  image::RGBA black(image::MakeRect(0, 0, 16, 16));
  auto first = enc.Encode(black);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->empty());

  // Refused before hashing, so the id and last hash stay as they were and the next picture takes
  // id 1.
  auto empty = enc.Encode(image::RGBA());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "empty frame");
  // The same pixels at another size count as a change.
  image::RGBA wide(image::MakeRect(0, 0, 32, 8));
  auto other = enc.Encode(wide);
  ASSERT_TRUE(other);
  ASSERT_FALSE(other->empty());
  EXPECT_EQ(headerOf(other->front()).id, 1u);
}

TEST(Encode, AJPEGErrorPassesThroughAndIsForgotten) {
  // Quality 101 makes tjCompress2 fail, and the error keeps the "jpeg: " prefix added by the
  // compressor.
  Encoder enc = NewEncoder(101, 0);  // quality out of the JPEG library's range
  const image::RGBA pic = noise(32, 32, 3);
  auto bad = enc.Encode(pic);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("jpeg: ", 0), 0u) << bad.error().Text();
  enc.Quality = 60;
  auto good = enc.Encode(pic);
  ASSERT_TRUE(good) << good.error().Text();
  ASSERT_FALSE(good->empty());
  // The failed attempt used up no id and stored no hash, so the same picture goes out next with id
  // 0.
  EXPECT_EQ(headerOf(good->front()).id, 0u);
}

TEST(Encode, ReducesOnlyWiderThanMaxWidth) {
  struct Case {
    int w, h, maxW, wantW, wantH;
  };
  // 3840×2160 halves to 1920×1080; a picture exactly MaxWidth wide stays as it is; 1000×3 at width
  // 100 gives 0 rows, raised to 1.
  const Case cases[] = {
      {3840, 2160, 1920, 1920, 1080}, {1920, 1080, 1920, 1920, 1080}, {1000, 3, 100, 100, 1}};
  for (const Case& c : cases) {
    Encoder enc = NewEncoder(60, c.maxW);
    auto got = enc.Encode(noise(c.w, c.h, 5));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(jpegSize(*got), std::make_pair(c.wantW, c.wantH)) << c.w;
  }
}

TEST(HashImage, KnownValuesAndSizeFolding) {
  image::RGBA twoByOne(image::MakeRect(0, 0, 2, 1));
  for (int i = 0; i < 8; ++i) twoByOne.Data()[i] = std::uint8_t(i + 1);
  // Fixed values pin the hash; the same 8 bytes with width and height swapped must hash
  // differently, since the size is folded in.
  EXPECT_EQ(hashImage(twoByOne), 0x35d05faae8b62036ULL);
  auto oneByTwo = image::RGBA::Borrow(twoByOne.Data(), 4, image::MakeRect(0, 0, 1, 2));
  EXPECT_EQ(hashImage(oneByTwo), 0x55ea8d91e61d93feULL);

  // Row padding and the origin are not part of the picture.
  std::vector<std::uint8_t> padded = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99};
  // A 2×1 picture at (-7,3) with a 12-byte stride; only its first 8 bytes are pixels, so the 99s
  // and the origin must not change the hash.
  auto moved = image::RGBA::Borrow(padded.data(), 12, image::MakeRect(-7, 3, -5, 4));
  EXPECT_EQ(hashImage(moved), hashImage(twoByOne));
}

TEST(Downscale, PicksNearestPixelsFromTheOrigin) {
  // 40 bytes holding 0 to 39, enough for two rows at a 24-byte stride.
  std::vector<std::uint8_t> buf(4 * 4 * 2 + 8);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = std::uint8_t(i);
  // 4 × 2 with a 24-byte stride, placed at (10, 20).
  auto src = image::RGBA::Borrow(buf.data(), 24, image::MakeRect(10, 20, 14, 22));
  // Reducing 4×2 to width 2 gives height 2*2/4 = 1; columns 0 and 2 of source row 0 are sampled,
  // which are bytes 0 to 3 and 8 to 11.
  image::RGBA out = downscale(src, 2);
  ASSERT_EQ(out.Bounds(), image::MakeRect(0, 0, 2, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(out.Data(), out.Data() + 8),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 8, 9, 10, 11}));
}

}  // namespace
}  // namespace tovc::frames
