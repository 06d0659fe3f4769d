// PNG files for small RGBA images (pointer shapes): 8 bits per channel,
// straight alpha, rows top to bottom.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tovc::png {

struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pix;  // Width × Height × 4 bytes, R G B A
};

// Encodes `rgba` (w × h × 4 bytes) with default compression. Fails with
// "png: bad image" when the sizes don't match, "png: encode failed" otherwise.
base::Result<std::vector<std::uint8_t>> Encode(int w, int h, std::span<const std::uint8_t> rgba);

// Decodes a PNG file into RGBA; fails with "png: " and the decoder's reason.
base::Result<Image> Decode(std::span<const std::uint8_t> file);

}  // namespace tovc::png
