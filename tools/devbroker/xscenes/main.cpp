// xscenes: screen content for the screen-sharing benchmarks, drawn the way
// plain X applications draw (core fonts, copies, filled rectangles), in a
// window that covers the whole screen of a display without a window manager.
//
//   xscenes <scene> [--step <px per frame>] [--fps <frames/s>]
//
// Scenes: text, terminal, xdrag, photo, files (see scene.h). Each frame is
// painted into a pixmap and the part that changed copied to the window;
// after each, the count of frames painted so far is printed on a line of its
// own. Ends when its standard input closes or on SIGTERM.
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "scene.h"

namespace {

volatile std::sig_atomic_t stopped = 0;

struct Options {
  std::string scene;
  int step = 30;
  int fps = 30;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if ((a == "--step" || a == "--fps") && i + 1 < argc) {
      (a == "--step" ? o.step : o.fps) = std::atoi(argv[++i]);
    } else if (o.scene.empty() && a[0] != '-') {
      o.scene = a;
    } else {
      return false;
    }
  }
  return !o.scene.empty() && o.step > 0 && o.fps > 0;
}

// Waits until `deadline` or until standard input closes (false then).
bool waitUntil(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (stopped) return false;
    if (ready > 0) {
      char buf[256];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) return false;
      continue;
    }
    if (ready == 0) return true;
  }
}

// A window over the whole screen, mapped, that no window manager moves.
Window coverScreen(Display* d, int w, int h) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0xffffff;
  a.event_mask = StructureNotifyMask;
  const Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XStoreName(d, win, "xscenes");
  XMapRaised(d, win);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) return win;
  }
}

int run(const Options& o) {
  auto scene = xscenes::byName(o.scene, o.step);
  if (!scene) {
    std::fprintf(stderr, "xscenes: no scene \"%s\"\n", o.scene.c_str());
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xscenes: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(d), w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  if (DefaultDepth(d, screen) != 24) {
    std::fprintf(stderr, "xscenes: the screen must be 24 bits deep\n");
    return 1;
  }
  const Window win = coverScreen(d, w, h);
  const Pixmap back = XCreatePixmap(d, win, w, h, 24);
  {
    xscenes::Canvas canvas(d, back, w, h);
    const auto period = std::chrono::nanoseconds(1000000000L / o.fps);
    auto due = std::chrono::steady_clock::now();
    for (long n = 0; waitUntil(due); n++) {
      const xscenes::Rect changed = scene->paint(canvas, n);
      XCopyArea(d, back, win, canvas.gc(), changed.x, changed.y, changed.w, changed.h, changed.x, changed.y);
      XSync(d, False);
      std::printf("%ld\n", n + 1);
      std::fflush(stdout);
      // A frame late is dropped, not caught up in a burst.
      due = std::max(due + period, std::chrono::steady_clock::now() - period);
    }
    scene.reset();  // its pixmaps before the display goes
  }
  XFreePixmap(d, back);
  XCloseDisplay(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: xscenes <text|terminal|xdrag|photo|files> [--step px] [--fps n]\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { stopped = 1; });
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xscenes: %s\n", e.what());
    return 1;
  }
}
