// The laser pointer's model: a dot that follows the technician's pointer and
// freehand marks, both fading out by themselves, and a small software
// rasteriser that draws them anti-aliased into premultiplied BGRA pixels (the
// layout a layered window takes). Independent of any platform.
//
// Threads: every operation may be called from any thread; one lock guards the
// scene.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "control/interfaces.h"

namespace tovc::laser {

// A position as fractions of the monitor: 0 left/top edge, 1 right/bottom.
using Pt = control::Point;

// What Render drew: the box [X0, X1) × [Y0, Y1) in monitor pixels and its
// pixels, (X1 − X0) × (Y1 − Y0) × 4 bytes, rows top-down, B G R A premultiplied.
struct Drawing {
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  std::vector<std::uint8_t> Pix;
  bool Empty() const { return X1 <= X0 || Y1 <= Y0; }
  int W() const { return X1 - X0; }
  int H() const { return Y1 - Y0; }
};

inline constexpr std::size_t kMaxMarks = 20;

class Scene {
 public:
  using Now = std::function<base::Clock::time_point()>;

  // A scene on the steady clock, or on `now` (tests).
  Scene();
  explicit Scene(Now now);

  // Sets the dot, stamped with the current time.
  void Point(double x, double y);
  // Adds a stroke stamped with the current time; the oldest beyond 20 go.
  void Mark(std::vector<Pt> pts);
  // Removes the dot and every stroke.
  void Clear();
  // Prunes; true when neither a dot nor a stroke is left.
  bool Empty();
  // Prunes and draws for a monitor of w × h pixels; an empty Drawing when
  // nothing lies inside the monitor.
  Drawing Render(int w, int h);

 private:
  struct mark {
    std::vector<Pt> pts;
    base::Clock::time_point at;
  };
  void prune(base::Clock::time_point now);

  std::mutex mu_;
  Pt dot_;
  base::Clock::time_point dotAt_{};  // the zero time: no dot
  std::vector<mark> marks_;          // oldest first
  Now now_;
};

// Internals of Render, visible to the tests.
struct colour {
  std::uint8_t r, g, b, a;
};
inline constexpr colour kRed{229, 26, 26, 255};
inline constexpr colour kWhite{255, 255, 255, 255};

struct canvas {
  int w = 0, h = 0;
  int ox = 0, oy = 0;             // origin in monitor pixels
  std::vector<std::uint8_t> pix;  // B G R A premultiplied, rows top-down
  canvas(int x, int y, int width, int height);
  std::uint8_t* at(int col, int row) { return &pix[(std::size_t(row - oy) * w + (col - ox)) * 4]; }
};

// "Over" blending of an opaque colour with coverage × opacity.
void disc(canvas& c, double cx, double cy, double r, colour col, double opacity);
// Sets pixels to the colour at the coverage's alpha where that is more opaque
// than what is there; never builds up opacity.
void discMax(canvas& c, double cx, double cy, double r, colour col, double opacity);
// A stroke of radius r with round ends, stamped with discMax.
void line(canvas& c, double x0, double y0, double x1, double y1, double r, colour col, double opacity);

}  // namespace tovc::laser
