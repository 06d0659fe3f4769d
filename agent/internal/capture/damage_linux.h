// Learns when the X screen changes, through the DAMAGE extension, and when
// the pointer moves or changes shape (XInput 2 raw motion, XFixes cursor
// events), on a thread and a display connection of its own (so that waiting
// for events never holds the capture source's lock).
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace tovc::capture {

// A changed area of the screen, in virtual-desktop pixels.
struct Damaged {
  int X = 0, Y = 0, W = 0, H = 0;
};

class DamageWatch {
 public:
  // Starts reporting changes to `changed` and pointer moves and shape
  // changes to `moved`; both run on the watch's thread and must not block.
  // nullptr without a display or its DAMAGE extension.
  static std::unique_ptr<DamageWatch> Start(std::function<void(const Damaged&)> changed,
                                            std::function<void()> moved);
  // Whether `moved` is called: false without XInput 2 or XFixes.
  bool WatchesPointer() const { return pointerOpcode_ >= 0; }
  // Stops and joins the thread; `changed` and `moved` are not called any more.
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

 private:
  DamageWatch(void* dpy, int eventBase, int stopFd);
  void loop();

  void* dpy_;  // Display*, kept out of this header (Xlib's macros)
  int eventBase_;
  int pointerOpcode_ = -1;    // XInput's major opcode, when pointer moves are watched
  int cursorEventBase_ = -1;  // XFixes' first event
  int stopFd_;                // an eventfd; readable once the watch is to stop
  std::function<void(const Damaged&)> changed_;
  std::function<void()> moved_;
  std::thread thread_;
};

}  // namespace tovc::capture
