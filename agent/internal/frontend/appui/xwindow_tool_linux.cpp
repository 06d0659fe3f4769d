// The agent's window seen from outside, for the whole-session tests:
//   appui_xwindow shot <window id> <file.png> [x,y,w,h …]
//     saves the window's picture, prints its size and, for each rectangle,
//     a hash of its pixels and its mean colour ("<hex> r,g,b");
//   appui_xwindow close <window id>
//     asks the window to close, as its close button does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/appui/xwindow_linux.h"

namespace {

int shot(unsigned long id, const std::string& path, int n, char** rects) {
  auto img = tovc::appui::xwindow::Grab(id);
  if (!img || !tovc::appui::xwindow::SavePng(*img, path)) {
    std::fprintf(stderr, "can't save window %lu\n", id);
    return 1;
  }
  std::printf("%dx%d\n", img->Width, img->Height);
  for (int i = 0; i < n; ++i) {
    int x, y, w, h;
    if (std::sscanf(rects[i], "%d,%d,%d,%d", &x, &y, &w, &h) != 4) {
      std::fprintf(stderr, "bad rectangle %s\n", rects[i]);
      return 2;
    }
    auto r = tovc::appui::xwindow::Describe(*img, x, y, w, h);
    std::printf("%016llx %d,%d,%d\n", static_cast<unsigned long long>(r.Hash), r.R, r.G, r.B);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 2 ? argv[1] : "";
  unsigned long id = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 0;
  if (cmd == "shot" && argc >= 4) return shot(id, argv[3], argc - 4, argv + 4);
  if (cmd == "close" && argc == 3) return tovc::appui::xwindow::AskToClose(id) ? 0 : 1;
  std::fprintf(stderr, "usage: appui_xwindow shot <id> <file.png> [x,y,w,h …] | close <id>\n");
  return 2;
}
