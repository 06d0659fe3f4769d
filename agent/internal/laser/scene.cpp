/*
 * Holds the dot and the strokes under mu_, each stamped with now_. prune drops the dot once it is
 * older than kDotLife and a stroke once it reaches kMarkLife; Empty and Render prune before
 * answering. Render takes the box around every point in monitor pixels, clips it to the monitor,
 * and rasterises only that box. Strokes go first, as lines of stamped discs; then the dot's white
 * halo and red core are blended over them.
 */
#include "laser/scene.h"

#include <algorithm>
#include <cmath>

namespace tovc::laser {

namespace {
using namespace std::chrono_literals;
using Dur = std::chrono::duration<double>;

constexpr auto kDotLife = 1500ms;
constexpr auto kDotFade = 500ms;
constexpr auto kMarkLife = 4000ms;
constexpr auto kMarkFade = 1000ms;
constexpr double kMarkRadius = 3;
constexpr int kDotReach = 14;
constexpr double kDotHalo = 13.5;
constexpr double kDotCore = 11;
constexpr double kHaloOpacity = 0.9;

// The result stays at 1 until only fadeOver of the life is left, then falls linearly to 0. For
// example, a dot aged 1250 ms gets (1500 − 1250) / 500 = 0.5.
double fade(base::Clock::duration age, base::Clock::duration life, base::Clock::duration fadeOver) {
  return std::min(1.0, Dur(life - age).count() / Dur(fadeOver).count());
}

// Each point widens the box by its reach, plus 2 pixels before and 3 after for the anti-aliased
// edge. A dot at x = 640 with reach 14 spans [624, 657).
struct box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool set = false;
  void add(double px, double py, int reach) {
    int ax = int(std::trunc(px - reach)) - 2, ay = int(std::trunc(py - reach)) - 2;
    int bx = int(std::trunc(px + reach)) + 3, by = int(std::trunc(py + reach)) + 3;
    if (!set) {
      *this = {ax, ay, bx, by, true};
      return;
    }
    x0 = std::min(x0, ax), y0 = std::min(y0, ay), x1 = std::max(x1, bx), y1 = std::max(y1, by);
  }
};

// Calls f(col, row, coverage) for every pixel of `c` that the disc covers.
template <class F>
void forCovered(canvas& c, double cx, double cy, double r, F&& f) {
  // The scan covers the disc's bounds padded by one pixel, clipped to the canvas.
  int cx0 = std::max(c.ox, int(std::floor(cx - r - 1))),
      cx1 = std::min(c.ox + c.w, int(std::ceil(cx + r + 1)));
  int cy0 = std::max(c.oy, int(std::floor(cy - r - 1))),
      cy1 = std::min(c.oy + c.h, int(std::ceil(cy + r + 1)));
  for (int row = cy0; row < cy1; row++) {
    for (int col = cx0; col < cx1; col++) {
      double d = std::hypot(col + 0.5 - cx, row + 0.5 - cy);
      // Coverage is 1 out to r − 0.5 from the pixel centre and falls linearly to 0 at r + 0.5,
      // which gives the anti-aliased edge.
      double cov = std::min(1.0, r + 0.5 - d);
      if (cov > 0) f(col, row, cov);
    }
  }
}
}  // namespace

canvas::canvas(int x, int y, int width, int height)
    : w(width), h(height), ox(x), oy(y), pix(std::size_t(width) * std::size_t(height) * 4) {}

// The colour channels are multiplied by a, so the result stays premultiplied.
void disc(canvas& c, double cx, double cy, double r, colour col, double opacity) {
  forCovered(c, cx, cy, r, [&](int x, int y, double cov) {
    double a = cov * opacity;
    std::uint8_t* p = c.at(x, y);
    p[0] = std::uint8_t(p[0] * (1 - a) + col.b * a);
    p[1] = std::uint8_t(p[1] * (1 - a) + col.g * a);
    p[2] = std::uint8_t(p[2] * (1 - a) + col.r * a);
    p[3] = std::uint8_t(255 * a + p[3] * (1 - a));
  });
}

// A pixel changes only when the new alpha is higher. Overlapping stamps along a line therefore
// never build up opacity.
void discMax(canvas& c, double cx, double cy, double r, colour col, double opacity) {
  forCovered(c, cx, cy, r, [&](int x, int y, double cov) {
    auto h = std::uint8_t(cov * 255 * opacity);
    std::uint8_t* p = c.at(x, y);
    if (p[3] >= h) return;
    p[0] = std::uint8_t(col.b * h / 255);
    p[1] = std::uint8_t(col.g * h / 255);
    p[2] = std::uint8_t(col.r * h / 255);
    p[3] = h;
  });
}

void line(canvas& c, double x0, double y0, double x1, double y1, double r, colour col, double opacity) {
  double len = std::hypot(x1 - x0, y1 - y0);
  // n = trunc(len) + 1 steps keep the stamps at most one pixel apart. A zero-length line still
  // stamps its point.
  int n = int(std::trunc(len)) + 1;
  for (int i = 0; i <= n; i++) {
    double t = double(i) / n;
    discMax(c, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, r, col, opacity);
  }
}

Scene::Scene() : Scene([] { return base::Clock::now(); }) {}
Scene::Scene(Now now) : now_(std::move(now)) {}

void Scene::Point(double x, double y) {
  std::lock_guard lock(mu_);
  dot_ = {x, y};
  dotAt_ = now_();
}

void Scene::Mark(std::vector<Pt> pts) {
  std::lock_guard lock(mu_);
  marks_.push_back({std::move(pts), now_()});
  // Only the newest kMaxMarks strokes are kept.
  if (marks_.size() > kMaxMarks) marks_.erase(marks_.begin(), marks_.end() - kMaxMarks);
}

void Scene::Clear() {
  std::lock_guard lock(mu_);
  marks_.clear();
  dotAt_ = {};
}

bool Scene::Empty() {
  std::lock_guard lock(mu_);
  prune(now_());
  return dotAt_ == base::Clock::time_point{} && marks_.empty();
}

void Scene::prune(base::Clock::time_point now) {
  // The dot expires strictly after kDotLife, while a stroke goes as soon as its age reaches
  // kMarkLife.
  if (dotAt_ != base::Clock::time_point{} && now - dotAt_ > kDotLife) dotAt_ = {};
  std::erase_if(marks_, [&](const mark& m) { return now - m.at >= kMarkLife; });
}

Drawing Scene::Render(int w, int h) {
  std::lock_guard lock(mu_);
  auto now = now_();
  prune(now);
  bool hasDot = dotAt_ != base::Clock::time_point{};

  box b;
  for (const mark& m : marks_) {
    // Stroke points use a reach of 3, the same as the line radius.
    for (Pt p : m.pts) b.add(w * p.X, h * p.Y, int(kMarkRadius));
  }
  if (hasDot) b.add(w * dot_.X, h * dot_.Y, kDotReach);
  // When every point lies off the monitor, the clipped box is empty and an empty Drawing is
  // returned.
  Drawing out{std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, w), std::min(b.y1, h), {}};
  if (!b.set || out.Empty()) return {};

  canvas c(out.X0, out.Y0, out.W(), out.H());
  for (const mark& m : marks_) {
    double op = fade(now - m.at, kMarkLife, kMarkFade);
    for (std::size_t i = 1; i < m.pts.size(); i++) {
      const Pt &a = m.pts[i - 1], &z = m.pts[i];
      line(c, w * a.X, h * a.Y, w * z.X, h * z.Y, kMarkRadius, kRed, op);
    }
  }
  if (hasDot) {
    double op = fade(now - dotAt_, kDotLife, kDotFade);
    // The white halo goes down first, and the slightly smaller red core is blended over it.
    disc(c, w * dot_.X, h * dot_.Y, kDotHalo, kWhite, kHaloOpacity * op);
    disc(c, w * dot_.X, h * dot_.Y, kDotCore, kRed, op);
  }
  out.Pix = std::move(c.pix);
  return out;
}

}  // namespace tovc::laser
