// What every scene draws on: a pixmap the size of the screen in the X
// server, with one graphics context and the core font "fixed". Colours are
// 0xRRGGBB; the screen must be 24-bit TrueColor (Xvfb's default).
#pragma once

#include <X11/Xlib.h>

#include <string_view>

namespace xscenes {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  Rect unite(const Rect& o) const;
};

class Canvas {
 public:
  Canvas(Display* display, Drawable target, int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  Display* display() const { return display_; }
  Drawable drawable() const { return target_; }
  GC gc() const { return gc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Text line height and character width of the font, in pixels.
  int lineHeight() const;
  int charWidth() const;

  void fill(const Rect& r, unsigned long rgb);
  void frame(const Rect& r, unsigned long rgb);
  // `baseline` is the y of the text's baseline.
  void text(int x, int baseline, std::string_view s, unsigned long rgb);
  // Drawing only inside `r` until unclip().
  void clip(const Rect& r);
  void unclip();
  // Copies a part of `source` (a drawable as deep as this one) here.
  void copy(Drawable source, const Rect& from, int x, int y);

 private:
  Display* display_;
  Drawable target_;
  int width_, height_;
  GC gc_;
  XFontStruct* font_;
};

}  // namespace xscenes
