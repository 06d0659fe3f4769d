/*
 * Reads a top-level X window's picture into an opaque RGBA image, writes such an image as a PNG
 * file, summarises rectangles of it, and sends the window the close request a window manager
 * sends. Grab and AskToClose each open their own display connection, which the unique_ptr closes
 * on every return, and install a process-wide error handler before talking to the server. Describe
 * and SavePng work only on an image already in memory.
 */
#include "frontend/appui/xwindow_linux.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace tovc::appui::xwindow {

namespace {

using display = std::unique_ptr<Display, int (*)(Display*)>;

display open() { return {XOpenDisplay(nullptr), &XCloseDisplay}; }

// X errors (a window that went away meanwhile) are answered by the calls'
// results here, not by Xlib's default handler, which ends the process.
int ignoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<png::Image> Grab(unsigned long id) {
  display d = open();
  if (!d) return std::nullopt;
  XSetErrorHandler(&ignoreError);
  XWindowAttributes a;
  // A zero status means the window can't be described, for example because it is gone. The width
  // and height read here size both the capture and the output buffer.
  if (!XGetWindowAttributes(d.get(), id, &a)) return std::nullopt;
  auto destroy = [](XImage* i) { XDestroyImage(i); };  // a macro in Xutil.h
  std::unique_ptr<XImage, decltype(destroy)> img(
      XGetImage(d.get(), id, 0, 0, a.width, a.height, AllPlanes, ZPixmap), destroy);
  if (!img) return std::nullopt;
  png::Image out{a.width, a.height, std::vector<std::uint8_t>(std::size_t(a.width) * a.height * 4)};
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      // Bits 16–23 are taken as red, 8–15 as green and 0–7 as blue, so pixel 0x336699 becomes
      // 0x33, 0x66, 0x99, and alpha is always 0xff.
      unsigned long p = XGetPixel(img.get(), x, y);
      std::uint8_t* o = &out.Pix[(std::size_t(y) * a.width + x) * 4];
      o[0] = (p >> 16) & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = p & 0xff;
      o[3] = 0xff;
    }
  }
  return out;
}

bool SavePng(const png::Image& img, const std::string& path) {
  auto file = png::Encode(img.Width, img.Height, img.Pix);
  if (!file) return false;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(file->data()), std::streamsize(file->size()));
  return bool(f.flush());
}

Region Describe(const png::Image& img, int x, int y, int w, int h) {
  Region r{14695981039346656037ull};  // FNV-1a
  std::uint64_t sum[3] = {}, n = 0;
  // The rectangle is clipped to the image. On a 10×10 image, x=8 with w=5 gives x1=min(10,13)=10,
  // so only columns 8 and 9 are read. x=-3 with w=5 starts at column 0 and reads columns 0 and 1.
  int x1 = std::min(img.Width, x + w), y1 = std::min(img.Height, y + h);
  for (int row = std::max(0, y); row < y1; ++row) {
    for (int col = std::max(0, x); col < x1; ++col, ++n) {
      const std::uint8_t* p = &img.Pix[(std::size_t(row) * img.Width + col) * 4];
      for (int k = 0; k < 3; ++k) {
        // Only R, G and B feed the hash, in row-major order, so alpha never changes it.
        r.Hash = (r.Hash ^ p[k]) * 1099511628211ull;
        sum[k] += p[k];
      }
    }
  }
  // A rectangle wholly outside the image reads no pixels. The mean colour then stays 0,0,0 and the
  // hash keeps its starting value.
  if (n > 0) {
    r.R = int(sum[0] / n);
    r.G = int(sum[1] / n);
    r.B = int(sum[2] / n);
  }
  return r;
}

bool AskToClose(unsigned long id) {
  display d = open();
  if (!d) return false;
  XSetErrorHandler(&ignoreError);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // A non-zero result only means the request was queued. It says nothing about whether the window
  // acted on it.
  bool sent = XSendEvent(d.get(), id, False, NoEventMask, &e) != 0;
  // Waits until the server has handled the event, so any error for a vanished window arrives while
  // ignoreError is installed and the connection is still open.
  XSync(d.get(), False);
  return sent;
}

}  // namespace tovc::appui::xwindow
