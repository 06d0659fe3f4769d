#include "capture/damage_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

// X headers last: Xlib defines Status as a macro.
#include <X11/extensions/Xdamage.h>

#include "capture/xerror_linux.h"

namespace tovc::capture {

std::unique_ptr<DamageWatch> DamageWatch::Start(std::function<void(const Damaged&)> changed) {
  Display* dpy = OpenXDisplay();
  if (!dpy) return nullptr;
  int eventBase = 0, errorBase = 0, major = 1, minor = 1;
  if (!XDamageQueryExtension(dpy, &eventBase, &errorBase) || !XDamageQueryVersion(dpy, &major, &minor)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  // An event with the bounding box whenever the damage grows; each is
  // answered by emptying it again, so a busy screen reports at the pace of
  // our reads. The server reports the whole window at once: that first event
  // is dropped here (the source counts as changed when it opens anyway).
  const Damage damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportBoundingBox);
  XDamageSubtract(dpy, damage, None, None);
  XSync(dpy, True);
  std::unique_ptr<DamageWatch> w(new DamageWatch(dpy, eventBase, stopFd, std::move(changed)));
  w->thread_ = std::thread([p = w.get()] { p->loop(); });
  return w;
}

DamageWatch::DamageWatch(void* dpy, int eventBase, int stopFd, std::function<void(const Damaged&)> changed)
    : dpy_(dpy), eventBase_(eventBase), stopFd_(stopFd), changed_(std::move(changed)) {}

DamageWatch::~DamageWatch() {
  const std::uint64_t one = 1;
  (void)!write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  XCloseDisplay(static_cast<Display*>(dpy_));  // also frees the damage object
  close(stopFd_);
}

void DamageWatch::loop() {
  auto* dpy = static_cast<Display*>(dpy_);
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != eventBase_ + XDamageNotify) continue;
      const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
      XDamageSubtract(dpy, d.damage, None, None);
      changed_({d.area.x, d.area.y, d.area.width, d.area.height});
    }
    XFlush(dpy);
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace tovc::capture
