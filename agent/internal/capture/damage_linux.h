// Learns when the X screen changes, through the DAMAGE extension, on a
// thread and a display connection of its own (so that waiting for events
// never holds the capture source's lock).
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
  // Starts reporting changes to `changed`, which runs on the watch's thread
  // and must not block. nullptr without a display or its DAMAGE extension.
  static std::unique_ptr<DamageWatch> Start(std::function<void(const Damaged&)> changed);
  // Stops and joins the thread; `changed` is not called any more.
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

 private:
  DamageWatch(void* dpy, int eventBase, int stopFd, std::function<void(const Damaged&)> changed);
  void loop();

  void* dpy_;  // Display*, kept out of this header (Xlib's macros)
  int eventBase_;
  int stopFd_;  // an eventfd; readable once the watch is to stop
  std::function<void(const Damaged&)> changed_;
  std::thread thread_;
};

}  // namespace tovc::capture
