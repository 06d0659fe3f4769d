/*
 * Wraps Xlib drawing on one drawable. The constructor loads the core font "fixed" and creates one
 * GC that every drawing call reuses, setting the foreground before each draw, so a clip stays in
 * force across calls until unclip. The destructor frees the GC and the font.
 */
#include "canvas.h"

#include <algorithm>
#include <stdexcept>

namespace xscenes {

// Empty rectangles are ignored; otherwise the result is the bounding box, so {0,0,10,10} and
// {5,5,10,10} give {0,0,15,15}.
Rect Rect::unite(const Rect& o) const {
  if (empty()) return o;
  if (o.empty()) return *this;
  const int x0 = std::min(x, o.x), y0 = std::min(y, o.y);
  const int x1 = std::max(x + w, o.x + o.w), y1 = std::max(y + h, o.y + o.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

Canvas::Canvas(Display* display, Drawable target, int width, int height)
    : display_(display), target_(target), width_(width), height_(height) {
  font_ = XLoadQueryFont(display, "fixed");
  if (!font_) throw std::runtime_error("the X server has no font \"fixed\"");
  gc_ = XCreateGC(display, target, 0, nullptr);
  XSetFont(display, gc_, font_->fid);
}

Canvas::~Canvas() {
  XFreeGC(display_, gc_);
  XFreeFont(display_, font_);
}

int Canvas::lineHeight() const { return font_->ascent + font_->descent + 2; }

int Canvas::charWidth() const { return font_->max_bounds.width; }

void Canvas::fill(const Rect& r, unsigned long rgb) {
  XSetForeground(display_, gc_, rgb);
  XFillRectangle(display_, target_, gc_, r.x, r.y, r.w, r.h);
}

void Canvas::frame(const Rect& r, unsigned long rgb) {
  XSetForeground(display_, gc_, rgb);
  // XDrawRectangle covers w+1 by h+1 pixels, hence the -1 that keeps the outline inside r.
  XDrawRectangle(display_, target_, gc_, r.x, r.y, r.w - 1, r.h - 1);
}

void Canvas::text(int x, int baseline, std::string_view s, unsigned long rgb) {
  XSetForeground(display_, gc_, rgb);
  XDrawString(display_, target_, gc_, x, baseline, s.data(), static_cast<int>(s.size()));
}

void Canvas::clip(const Rect& r) {
  // The fields are narrowed to X's 16-bit rectangle types.
  XRectangle x{static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.w),
               static_cast<unsigned short>(r.h)};
  XSetClipRectangles(display_, gc_, 0, 0, &x, 1, Unsorted);
}

void Canvas::unclip() { XSetClipMask(display_, gc_, None); }

void Canvas::copy(Drawable source, const Rect& from, int x, int y) {
  XCopyArea(display_, source, target_, gc_, from.x, from.y, from.w, from.h, x, y);
}

}  // namespace xscenes
