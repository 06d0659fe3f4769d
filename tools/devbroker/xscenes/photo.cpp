// A photo-like picture half again as large as the screen each way, made up
// at start (sky with clouds, a ridge of hills, textured ground and grain),
// panned 4 px across and 2 px down per frame, back and forth.
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scene.h"
#include "words.h"

namespace xscenes {

namespace {

// Smooth value noise on a lattice of `cell` pixels, in [0, 1].
double valueNoise(double x, double y, double cell, uint64_t salt) {
  const double gx = x / cell, gy = y / cell;
  const long ix = static_cast<long>(std::floor(gx)), iy = static_cast<long>(std::floor(gy));
  const double fx = gx - ix, fy = gy - iy;
  const auto at = [&](long i, long j) {
    return (mix((static_cast<uint64_t>(j) << 32) ^ i, salt) & 0xffff) / 65535.0;
  };
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = at(ix, iy) + sx * (at(ix + 1, iy) - at(ix, iy));
  const double bottom = at(ix, iy + 1) + sx * (at(ix + 1, iy + 1) - at(ix, iy + 1));
  return top + sy * (bottom - top);
}

// Several octaves, from `cell` down, in [0, 1].
double fractal(double x, double y, double cell, int octaves, uint64_t salt) {
  double sum = 0, weight = 0, w = 1;
  for (int o = 0; o < octaves; o++, cell /= 2, w /= 2) {
    sum += w * valueNoise(x, y, cell, salt + o);
    weight += w;
  }
  return sum / weight;
}

uint32_t rgb(double r, double g, double b) {
  const auto c = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

// `ridge`: the y where the hills meet the sky in this column.
uint32_t pixel(int x, int y, int height, double ridge) {
  const double grain = static_cast<int>(mix(static_cast<uint64_t>(y) << 32 | x, 5) % 17) - 8;
  if (y < ridge) {
    const double t = y / ridge, cloud = std::max(0.0, fractal(x, y * 2.5, 300, 5, 21) - 0.5) * 2;
    return rgb(70 + 90 * t + 180 * cloud + grain, 120 + 80 * t + 130 * cloud + grain,
               200 + 40 * t + 55 * cloud + grain);
  }
  const double depth = (y - ridge) / (height - ridge), ground = fractal(x, y, 120, 6, 31);
  const double shade = 0.55 + 0.6 * depth * fractal(x, y, 40, 3, 41);
  return rgb((60 + 110 * ground) * shade + grain, (90 + 80 * ground) * shade + grain,
             (40 + 50 * ground) * shade + grain);
}

// Back and forth between 0 and `range`, `speed` pixels per frame.
int bounce(long n, int speed, int range) {
  if (range <= 0) return 0;
  const long p = (n * speed) % (2L * range);
  return static_cast<int>(p < range ? p : 2L * range - p);
}

class PhotoPan : public Scene {
 public:
  ~PhotoPan() override {
    if (photo_) XFreePixmap(display_, photo_);
  }
  Rect paint(Canvas& c, long n) override {
    if (!photo_) makePhoto(c);
    c.copy(photo_,
           {bounce(n, 4, width_ - c.width()), bounce(n, 2, height_ - c.height()), c.width(), c.height()}, 0,
           0);
    return {0, 0, c.width(), c.height()};
  }

 private:
  void makePhoto(Canvas& c) {
    display_ = c.display();
    width_ = c.width() * 3 / 2;
    height_ = c.height() * 3 / 2;
    std::vector<uint32_t> pixels(static_cast<size_t>(width_) * height_);
    std::vector<double> ridge(width_);
    for (int x = 0; x < width_; x++) ridge[x] = height_ * (0.35 + 0.2 * fractal(x, 0, 400, 5, 11));
    for (int y = 0; y < height_; y++) {
      for (int x = 0; x < width_; x++)
        pixels[static_cast<size_t>(y) * width_ + x] = pixel(x, y, height_, ridge[x]);
    }
    photo_ = XCreatePixmap(display_, c.drawable(), width_, height_, 24);
    XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), width_, height_, 32, 0);
    XPutImage(display_, photo_, c.gc(), image, 0, 0, 0, 0, width_, height_);
    image->data = nullptr;  // the vector's, not Xlib's to free
    XDestroyImage(image);
  }

  Display* display_ = nullptr;
  Pixmap photo_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace

std::unique_ptr<Scene> photoPan() { return std::make_unique<PhotoPan>(); }

}  // namespace xscenes
