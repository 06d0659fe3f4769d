/*
 * Wraps the stb PNG coders in memory. Encode checks the buffer length against the size and has stb
 * write through a callback that grows a vector. Decode has stb expand the file to four channels
 * and copies the pixels into an Image before freeing stb's buffer.
 */
#include "png/png.h"

#include <cstdlib>
#include <cstring>
#include <string>

// The stb coders are compiled here only, with their own allocation.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>
#include <stb_image_write.h>

namespace tovc::png {

namespace {
// stb may call this several times while writing; each call appends its chunk to the vector passed
// as ctx.
void appendBytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}
}  // namespace

base::Result<std::vector<std::uint8_t>> Encode(int w, int h, std::span<const std::uint8_t> rgba) {
  if (w <= 0 || h <= 0 || rgba.size() != std::size_t(w) * std::size_t(h) * 4)
    return base::Fail("png: bad image");
  std::vector<std::uint8_t> out;
  if (!stbi_write_png_to_func(appendBytes, &out, w, h, 4, rgba.data(), w * 4))
    return base::Fail("png: encode failed");
  return out;
}

base::Result<Image> Decode(std::span<const std::uint8_t> file) {
  int w = 0, h = 0, n = 0;
  stbi_uc* pix = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
  if (!pix) return base::Fail(std::string("png: ") + stbi_failure_reason());
  Image img{w, h, std::vector<std::uint8_t>(pix, pix + std::size_t(w) * std::size_t(h) * 4)};
  stbi_image_free(pix);
  return img;
}

}  // namespace tovc::png
