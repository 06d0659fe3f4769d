// Draws on the test's Xvfb root window and moves its pointer. Kept apart
// from the tests because Xlib's macros clash with GoogleTest's names.
#pragma once

namespace tovc::screen::testing {

class screen {
 public:
  screen();
  ~screen();
  screen(const screen&) = delete;
  screen& operator=(const screen&) = delete;
  bool ok() const { return dpy_ != nullptr; }
  void fill(unsigned long rgb, int x, int y, int w, int h);
  void pointTo(int x, int y);

 private:
  void* dpy_;
  unsigned long root_ = 0;
};

}  // namespace tovc::screen::testing
