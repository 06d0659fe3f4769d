/*
 * Opens the default X display when constructed and closes it when destroyed. In between it can
 * fill rectangles on the root window or warp the pointer, syncing after each call so the server
 * has applied it before the call returns.
 */
#include "screen/x11_draw_test.h"

#include <X11/Xlib.h>

namespace tovc::screen::testing {

namespace {
// The display is held as a void pointer so the header needs no Xlib types. This converts it back.
Display* display(void* p) { return static_cast<Display*>(p); }
}  // namespace

screen::screen() : dpy_(XOpenDisplay(nullptr)) {
  if (dpy_) root_ = DefaultRootWindow(display(dpy_));
}

screen::~screen() {
  if (dpy_) XCloseDisplay(display(dpy_));
}

void screen::fill(unsigned long rgb, int x, int y, int w, int h) {
  // A graphics context is made for each fill and freed afterwards, so no context outlives the
  // call.
  GC gc = XCreateGC(display(dpy_), root_, 0, nullptr);
  XSetForeground(display(dpy_), gc, rgb);
  XFillRectangle(display(dpy_), root_, gc, x, y, unsigned(w), unsigned(h));
  XFreeGC(display(dpy_), gc);
  XSync(display(dpy_), False);
}

void screen::pointTo(int x, int y) {
  XWarpPointer(display(dpy_), None, root_, 0, 0, 0, 0, x, y);
  XSync(display(dpy_), False);
}

}  // namespace tovc::screen::testing
