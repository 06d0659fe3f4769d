// Test pictures for the pixel routines: random pixels in a borrowed buffer
// with a padded stride and a non-zero origin, the way captured monitors come.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "image/image.h"

namespace tovc::video::testing {

struct Picture {
  std::vector<std::uint8_t> buf;
  image::RGBA img;
};

inline Picture RandomPicture(int w, int h, image::Point origin, int padBytes, std::uint32_t seed) {
  Picture p;
  const int stride = 4 * w + padBytes;
  p.buf.resize(std::size_t(stride) * std::size_t(h) + 1);
  std::mt19937 rng(seed);
  for (auto& b : p.buf) b = std::uint8_t(rng());
  p.img = image::RGBA::Borrow(p.buf.data(), stride,
                              image::MakeRect(origin.x, origin.y, origin.x + w, origin.y + h));
  return p;
}

// A desktop-like picture: a flat background, two windows with title bars and
// lines of "text" (short dark runs on white). `frame` moves one window,
// so successive frames differ the way a screen does while a window is dragged.
inline image::RGBA DesktopPicture(int w, int h, int frame) {
  image::RGBA img(image::MakeRect(0, 0, w, h));
  auto fill = [&](int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
        std::uint8_t* p = img.At(x, y);
        p[0] = std::uint8_t(rgb >> 16), p[1] = std::uint8_t(rgb >> 8), p[2] = std::uint8_t(rgb), p[3] = 255;
      }
    }
  };
  fill(0, 0, w, h, 0x2D5F8B);
  auto window = [&](int x, int y, int ww, int wh, std::uint32_t seed) {
    fill(x, y, x + ww, y + 28, 0xE8E8E8);
    fill(x, y + 28, x + ww, y + wh, 0xFFFFFF);
    std::mt19937 rng(seed);
    for (int line = y + 40; line + 12 < y + wh; line += 18) {
      for (int cx = x + 12; cx + 8 < x + ww - 12;) {
        const int word = 3 + int(rng() % 8);
        for (int c = 0; c < word && cx + 8 < x + ww - 12; ++c, cx += 8) {
          const std::uint32_t glyph = rng();
          for (int gy = 0; gy < 10; ++gy) {
            for (int gx = 0; gx < 6; ++gx) {
              if (glyph >> ((gy * 6 + gx) % 32) & 1)
                fill(cx + gx, line + gy, cx + gx + 1, line + gy + 1, 0x202020);
            }
          }
        }
        cx += 8;
      }
    }
  };
  window(w / 10, h / 10, w / 2, h / 2, 7);
  window(w / 3 + (frame * 7) % (w / 4), h / 3, w / 2, h / 2, 11);
  return img;
}

// A page of "text" scrolled up by `step` pixels per frame: dense lines of
// glyph-like runs on white, each line different, the way a document scrolls.
inline image::RGBA ScrollingText(int w, int h, int frame, int step) {
  image::RGBA img(image::MakeRect(0, 0, w, h));
  constexpr int lineHeight = 18;
  const int top = frame * step;
  for (int y = 0; y < h; ++y) {
    const int pageY = top + y;
    const int line = pageY / lineHeight, row = pageY % lineHeight;
    std::mt19937 rng(std::uint32_t(line) * 2654435761u);
    const std::uint32_t rowBits = rng();
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.At(x, y);
      const int glyph = x / 8;
      const bool ink = row >= 4 && row < 14 && x % 8 < 6 &&
                       (glyph * 7 + int(rowBits >> (glyph % 24))) % 5 != 0 &&
                       ((rowBits >> ((row * 6 + x % 8 + glyph) % 32)) & 1);
      const std::uint8_t v = ink ? 0x20 : 0xFF;
      p[0] = p[1] = p[2] = v, p[3] = 255;
    }
  }
  return img;
}

}  // namespace tovc::video::testing
