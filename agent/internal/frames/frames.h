// Still frames for the "screen" data channel: each changed picture is
// compressed as a baseline JPEG and cut into numbered chunks. Used when the
// console refused the video track or video failed.
//
// Screen-channel message (big-endian): 0x50, 1, picture type (1 = JPEG), 0,
// picture id (4 bytes), chunk index (2), chunk count (2), then up to
// ChunkPayload bytes of the JPEG file. The chunks of one id, joined in index
// order, give the file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "image/image.h"

namespace tovc::frames {

inline constexpr int HeaderSize = 12;
inline constexpr int ChunkPayload = 16'384;
inline constexpr int MaxChunks = 4'096;
inline constexpr std::uint8_t TypeJPEG = 1;

using Bytes = std::vector<std::uint8_t>;

// One picture stream. Used by one thread at a time; it has no lock.
class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;

  int Quality = 60;  // JPEG quality, 1–100
  int MaxWidth = 0;  // wider pictures are scaled down; 0 or less: no limit

  // The chunks of one picture, in index order; none (and no id used up) when
  // the picture equals the last one encoded. Fails with "empty frame" or
  // the JPEG library's error; after a failure nothing is remembered.
  base::Result<std::vector<Bytes>> Encode(const image::RGBA& img);

 private:
  struct Compressor;
  std::uint32_t nextID_ = 0;
  std::uint64_t lastHash_ = 0;
  std::unique_ptr<Compressor> jpeg_;
};

Encoder NewEncoder(int quality, int maxWidth);

// Cuts `data` into screen-channel messages of picture `id`. Fails with
// "frame size out of range" for no data or more than MaxChunks chunks.
base::Result<std::vector<Bytes>> Chunk(std::uint32_t id, const Bytes& data);

// 64-bit FNV-1a over the picture's pixel bytes, row by row (all four
// channels, no row padding), then its width and height as 16-bit
// little-endian numbers, so the same bytes at another size differ.
std::uint64_t hashImage(const image::RGBA& img);

// Nearest-neighbour reduction to `maxW` pixels wide, aspect kept (height at
// least 1); the result starts at (0,0).
image::RGBA downscale(const image::RGBA& src, int maxW);

}  // namespace tovc::frames
