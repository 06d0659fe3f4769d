/*
 * Turns RGBA pictures into screen-channel messages. Encoder::Encode can first reduce the picture
 * to MaxWidth with downscale. It then hashes the result with hashImage to skip a picture equal to
 * the last one, and compresses it through a reused TurboJPEG compressor. Chunk cuts the JPEG file
 * into slices of up to ChunkPayload bytes, each behind the 12-byte header. The encoder's id
 * counter and last hash are its state between calls, and they change only after a compression
 * succeeds.
 */
#include "frames/frames.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace tovc::frames {

namespace {

// First byte of every screen-channel message.
constexpr std::uint8_t kMarker = 0x50;
// The 64-bit FNV-1a offset basis and prime used by hashImage.
constexpr std::uint64_t kFNVOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFNVPrime = 1099511628211ULL;

// Appends the low `bytes` bytes of v, most significant first; e.g. v = 0x0102 with bytes = 2
// appends 01 02.
void putBE(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

}  // namespace

// A TurboJPEG compressor and its output buffer, both reused across pictures.
struct Encoder::Compressor {
  tjhandle handle = tjInitCompress();
  Bytes out;
  ~Compressor() {
    if (handle) tjDestroy(handle);
  }

  base::Result<Bytes> Compress(const image::RGBA& img, int quality) {
    if (!handle) return base::Fail("jpeg: cannot start the compressor");
    // tjBufSize gives the worst-case size for 4:2:0 output, so with TJFLAG_NOREALLOC the library
    // writes into `out` without growing it. The buffer only ever grows and is kept for the next
    // picture.
    const unsigned long cap = tjBufSize(img.Width(), img.Height(), TJSAMP_420);
    if (out.size() < cap) out.resize(cap);
    unsigned char* buf = out.data();
    unsigned long size = cap;
    // TJPF_RGBX reads four bytes per pixel and ignores the fourth, so alpha never reaches the
    // JPEG. Passing the stride lets padded rows be read in place.
    if (tjCompress2(handle, img.Data(), img.Width(), img.Stride(), img.Height(), TJPF_RGBX, &buf, &size,
                    TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
      return base::Fail(std::string("jpeg: ") + tjGetErrorStr2(handle));
    }
    // Copies only the `size` bytes written, so the returned file shares nothing with the reused
    // buffer.
    return Bytes(out.begin(), out.begin() + std::ptrdiff_t(size));
  }
};

Encoder::Encoder() : jpeg_(std::make_unique<Compressor>()) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

Encoder NewEncoder(int quality, int maxWidth) {
  Encoder e;
  e.Quality = quality;
  e.MaxWidth = maxWidth;
  return e;
}

base::Result<std::vector<Bytes>> Encoder::Encode(const image::RGBA& img) {
  if (img.Bounds().Empty()) return base::Fail("empty frame");
  image::RGBA reduced;
  // With MaxWidth 0 or less, or a picture no wider than MaxWidth, the picture is encoded as given,
  // with no copy.
  const bool reduce = MaxWidth > 0 && img.Width() > MaxWidth;
  if (reduce) reduced = downscale(img, MaxWidth);
  const image::RGBA& pic = reduce ? reduced : img;

  const std::uint64_t hash = hashImage(pic);
  // The nextID_ != 0 test makes the first picture always go out, even if its hash equals the
  // initial 0.
  if (hash == lastHash_ && nextID_ != 0) return std::vector<Bytes>{};
  base::Result<Bytes> jpeg = jpeg_->Compress(pic, Quality);
  if (!jpeg) return std::unexpected(jpeg.error());
  // The hash is stored only after compression succeeded, so a failed picture is not taken as sent.
  lastHash_ = hash;
  return Chunk(nextID_++, *jpeg);
}

base::Result<std::vector<Bytes>> Chunk(std::uint32_t id, const Bytes& data) {
  // Ceiling division: 16,385 bytes give 2 chunks, while 0 bytes give 0 chunks, which is refused.
  const std::size_t count = (data.size() + ChunkPayload - 1) / ChunkPayload;
  if (count == 0 || count > std::size_t(MaxChunks)) return base::Fail("frame size out of range");
  std::vector<Bytes> chunks(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = i * ChunkPayload;
    const std::size_t to = std::min(data.size(), from + ChunkPayload);
    Bytes& c = chunks[i];
    c.reserve(HeaderSize + (to - from));
    c.push_back(kMarker);
    c.push_back(1);
    c.push_back(TypeJPEG);
    c.push_back(0);
    putBE(c, id, 4);
    // Index and count are written as 16 bits; MaxChunks of 4,096 keeps both in range.
    putBE(c, i, 2);
    putBE(c, count, 2);
    c.insert(c.end(), data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(to));
  }
  return chunks;
}

std::uint64_t hashImage(const image::RGBA& img) {
  std::uint64_t h = kFNVOffset;
  auto add = [&h](std::uint8_t b) { h = (h ^ b) * kFNVPrime; };
  const std::size_t rowBytes = std::size_t(img.Width()) * 4;
  // Walks the rows of the bounds and reads only Width()*4 bytes of each, so row padding and the
  // origin never enter the hash.
  for (int y = img.Bounds().min.y; y < img.Bounds().max.y; ++y) {
    const std::uint8_t* row = img.Row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) add(row[i]);
  }
  const auto w = std::uint16_t(img.Width()), ht = std::uint16_t(img.Height());
  add(std::uint8_t(w)), add(std::uint8_t(w >> 8)), add(std::uint8_t(ht)), add(std::uint8_t(ht >> 8));
  return h;
}

image::RGBA downscale(const image::RGBA& src, int maxW) {
  const int w = src.Width(), h = src.Height();
  // The height is scaled in 64-bit arithmetic so the product cannot overflow. E.g. 3840×2160
  // reduced to 1920 gives 1920*2160/3840 = 1080, and 1000×3 reduced to 100 gives 0, which is
  // raised to 1.
  const int nh = std::max(1, int((long long)maxW * h / w));
  image::RGBA out(image::MakeRect(0, 0, maxW, nh));
  const image::Point o = src.Bounds().min;
  std::vector<std::uint32_t> cols(maxW);  // the source pixel of each column, from the row start
  // Source column x*w/maxW is computed once for all rows; rows likewise take y*h/nh, both rounding
  // down.
  for (int x = 0; x < maxW; ++x) cols[x] = std::uint32_t((long long)x * w / maxW);
  for (int y = 0; y < nh; ++y) {
    const std::uint8_t* s = src.Row(o.y + int((long long)y * h / nh));
    std::uint8_t* d = out.Row(y);
    for (int x = 0; x < maxW; ++x) std::memcpy(d + 4 * x, s + 4 * std::size_t(cols[x]), 4);
  }
  return out;
}

}  // namespace tovc::frames
