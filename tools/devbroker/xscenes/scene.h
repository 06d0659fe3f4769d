// A scene: content that changes once per painted frame, as an application
// would draw it. paint() updates the screen-sized canvas for frame `n` (from
// 0) and returns the part it changed, which is all that goes to the window.
#pragma once

#include <memory>
#include <string>

#include "canvas.h"

namespace xscenes {

class Scene {
 public:
  virtual ~Scene() = default;
  virtual Rect paint(Canvas& canvas, long n) = 0;
};

// `step`: pixels scrolled per frame, where a scene scrolls.
// Text in the core font with a coloured block every few lines, scrolling.
std::unique_ptr<Scene> textScroll(int step);
// A terminal printing lines fast, scrolling a line at a time.
std::unique_ptr<Scene> terminal();
// A window dragged round over a page of text.
std::unique_ptr<Scene> windowDrag();
// A large photo-like picture panned a few pixels per frame.
std::unique_ptr<Scene> photoPan();
// A file list with icons, sizes and dates, scrolling.
std::unique_ptr<Scene> fileList(int step);

// The scene by its name (text, terminal, xdrag, photo, files); null if none.
std::unique_ptr<Scene> byName(const std::string& name, int step);

}  // namespace xscenes
