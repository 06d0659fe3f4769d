// The text scenes: a document scrolling, a terminal printing, a window
// dragged over a page. All text is in the server's core font.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "scene.h"
#include "words.h"

namespace xscenes {

namespace {

constexpr unsigned long kWhite = 0xffffff, kInk = 0x1a1a1a;
constexpr std::array<unsigned long, 6> kBlocks = {0xd64541, 0x3c8dde, 0x46a35e, 0xf0b429, 0x8e5ac8, 0x28a9a9};

// A document row: a numbered prose line, or every seventh a coloured block
// with a caption in it.
void documentRow(Canvas& c, long row, int top) {
  const int lh = c.lineHeight(), cw = c.charWidth();
  if (row % 7 == 3) {
    const unsigned long colour = kBlocks[(row / 7) % kBlocks.size()];
    const int width = c.width() / 4 + static_cast<int>(mix(row, 7) % (c.width() / 2));
    c.fill({16, top + 1, width, lh - 2}, colour);
    c.text(24, top + lh - 4, proseLine(row, 6), kWhite);
    return;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%6ld  ", row);
  c.text(16, top + lh - 4, number, 0x808080);
  c.text(16 + 8 * cw, top + lh - 4, proseLine(row, 14), kInk);
}

class TextScroll : public Scene {
 public:
  explicit TextScroll(int step) : step_(step) {}
  Rect paint(Canvas& c, long n) override {
    const int lh = c.lineHeight();
    const long offset = n * step_;
    c.fill({0, 0, c.width(), c.height()}, kWhite);
    for (long row = offset / lh; row * lh < offset + c.height(); row++) {
      documentRow(c, row, static_cast<int>(row * lh - offset));
    }
    return {0, 0, c.width(), c.height()};
  }

 private:
  int step_;
};

// Kernel-log-like lines, each different.
std::string logLine(long n) {
  static constexpr std::array<const char*, 6> kSources = {"usb 1-1",    "eth0",          "sd 0:0:0:0",
                                                          "systemd[1]", "snd_hda_intel", "EXT4-fs (sda2)"};
  char head[64];
  std::snprintf(head, sizeof head, "[%7ld.%06u] %s: ", n / 40, mix(n, 3) % 1000000,
                kSources[mix(n, 4) % kSources.size()]);
  return head + proseLine(n, 10);
}

// Prints `lines` lines per frame at the bottom: the screen moves up a line
// at a time (copied, as a terminal does) and each new line is drawn.
class Terminal : public Scene {
 public:
  static constexpr int kLinesPerFrame = 3;
  Rect paint(Canvas& c, long n) override {
    const int lh = c.lineHeight(), rows = c.height() / lh;
    if (n == 0) c.fill({0, 0, c.width(), c.height()}, 0x101010);
    for (int i = 0; i < kLinesPerFrame; i++) {
      c.copy(c.drawable(), {0, lh, c.width(), (rows - 1) * lh}, 0, 0);
      const int top = (rows - 1) * lh;
      c.fill({0, top, c.width(), lh}, 0x101010);
      const long line = n * kLinesPerFrame + i;
      c.text(4, top + lh - 4, logLine(line), line % 11 == 5 ? 0xf0c040 : 0xc8c8c8);
    }
    return {0, 0, c.width(), rows * lh};
  }
};

// A page of text that stays, and a 640 × 420 window (at 1920 × 1080; scaled
// with the screen) going round an ellipse, about 12 px per frame.
class WindowDrag : public Scene {
 public:
  ~WindowDrag() override {
    if (page_) XFreePixmap(display_, page_);
  }
  Rect paint(Canvas& c, long n) override {
    if (!page_) drawPage(c);
    const double sx = c.width() / 1920.0, sy = c.height() / 1080.0, t = 0.012 * n;
    const Rect now{static_cast<int>(std::lround(sx * (640 + 560 * std::cos(t)))),
                   static_cast<int>(std::lround(sy * (330 + 280 * std::sin(t * 1.3)))),
                   static_cast<int>(640 * sx), static_cast<int>(420 * sy)};
    const Rect shadowed{now.x, now.y, now.w + kShadow, now.h + kShadow};
    const Rect changed = n == 0 ? Rect{0, 0, c.width(), c.height()} : last_.unite(shadowed);
    c.copy(page_, changed, changed.x, changed.y);
    drawWindow(c, now);
    last_ = shadowed;
    return changed;
  }

 private:
  static constexpr int kShadow = 6;

  void drawPage(Canvas& c) {
    display_ = c.display();
    page_ = XCreatePixmap(display_, c.drawable(), c.width(), c.height(), 24);
    Canvas page(display_, page_, c.width(), c.height());
    page.fill({0, 0, c.width(), c.height()}, kWhite);
    const int lh = c.lineHeight();
    for (long row = 0; row * lh < c.height(); row++) {
      page.text(16, static_cast<int>(row * lh) + lh - 4, proseLine(row + 500, 16), kInk);
    }
  }

  void drawWindow(Canvas& c, const Rect& w) {
    const int lh = c.lineHeight();
    c.fill({w.x + kShadow, w.y + kShadow, w.w, w.h}, 0x7a7a7a);
    c.fill(w, 0xf2f2f2);
    c.fill({w.x, w.y, w.w, 26}, 0x2b5797);
    c.text(w.x + 10, w.y + 17, "Printer settings", kWhite);
    c.clip({w.x, w.y, w.w - 10, w.h});
    for (int row = 0; 36 + (row + 1) * lh < w.h; row++) {
      c.text(w.x + 10, w.y + 36 + (row + 1) * lh - 4, proseLine(row + 9000, 8), 0x222222);
    }
    c.unclip();
    c.frame(w, 0x404040);
  }

  Display* display_ = nullptr;
  Pixmap page_ = 0;
  Rect last_;
};

}  // namespace

std::unique_ptr<Scene> textScroll(int step) { return std::make_unique<TextScroll>(step); }
std::unique_ptr<Scene> terminal() { return std::make_unique<Terminal>(); }
std::unique_ptr<Scene> windowDrag() { return std::make_unique<WindowDrag>(); }

}  // namespace xscenes
