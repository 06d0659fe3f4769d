// The RGBA picture used from capture to encoding: 8 bits per channel, R G B A
// byte order, rows `Stride` bytes apart. Its bounds need not start at (0,0):
// a monitor's frame keeps its virtual-desktop position. Pixels are owned (a
// buffer that Reset can reuse) or borrowed from someone else's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tovc::image {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Half-open rectangle [min, max).
struct Rect {
  Point min, max;
  int Dx() const { return max.x - min.x; }
  int Dy() const { return max.y - min.y; }
  bool Empty() const { return Dx() <= 0 || Dy() <= 0; }
  bool Contains(Point p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  bool operator==(const Rect&) const = default;
};

inline Rect MakeRect(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y1}}; }

class RGBA {
 public:
  RGBA() = default;
  // Owned, zeroed, stride 4 × width.
  explicit RGBA(Rect bounds) { Reset(bounds); }
  // Borrowed: `pix` points at the pixel at bounds.min and must outlive the image.
  static RGBA Borrow(std::uint8_t* pix, int stride, Rect bounds) {
    RGBA img;
    img.borrowed_ = pix;
    img.stride_ = stride;
    img.bounds_ = bounds;
    return img;
  }

  // Makes this an owned image of `bounds` (stride 4 × width), reusing the
  // buffer when it is large enough. Pixel contents are unspecified.
  void Reset(Rect bounds) {
    bounds_ = bounds;
    stride_ = bounds.Empty() ? 0 : 4 * bounds.Dx();
    borrowed_ = nullptr;
    std::size_t need = bounds.Empty() ? 0 : std::size_t(stride_) * std::size_t(bounds.Dy());
    if (owned_.size() < need) owned_.resize(need);
  }

  Rect Bounds() const { return bounds_; }
  int Width() const { return bounds_.Dx(); }
  int Height() const { return bounds_.Dy(); }
  int Stride() const { return stride_; }
  bool Borrowed() const { return borrowed_ != nullptr; }

  // The pixel at bounds.min.
  std::uint8_t* Data() { return borrowed_ ? borrowed_ : owned_.data(); }
  const std::uint8_t* Data() const { return borrowed_ ? borrowed_ : owned_.data(); }
  // Row `y` in absolute coordinates (bounds.min.y ≤ y < bounds.max.y).
  std::uint8_t* Row(int y) { return Data() + std::ptrdiff_t(y - bounds_.min.y) * stride_; }
  const std::uint8_t* Row(int y) const { return Data() + std::ptrdiff_t(y - bounds_.min.y) * stride_; }
  std::uint8_t* At(int x, int y) { return Row(y) + std::ptrdiff_t(x - bounds_.min.x) * 4; }
  const std::uint8_t* At(int x, int y) const { return Row(y) + std::ptrdiff_t(x - bounds_.min.x) * 4; }

 private:
  Rect bounds_;
  int stride_ = 0;
  std::uint8_t* borrowed_ = nullptr;
  std::vector<std::uint8_t> owned_;
};

}  // namespace tovc::image
