#include "capture/damage_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

// X headers last: Xlib defines Status as a macro.
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "capture/xerror_linux.h"

namespace tovc::capture {

namespace {

// Selects raw pointer motion on the root window: sent for every move of any
// pointer, whichever window it is over. The XInput opcode, or -1.
int watchMotion(Display* dpy) {
  int opcode = 0, ev = 0, err = 0, major = 2, minor = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &ev, &err)) return -1;
  if (XIQueryVersion(dpy, &major, &minor) != Success) return -1;
  unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
  if (XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1) != Success) return -1;
  return opcode;
}

// Selects pointer shape changes; XFixes' first event, or -1.
int watchCursor(Display* dpy) {
  int ev = 0, err = 0;
  if (!XFixesQueryExtension(dpy, &ev, &err)) return -1;
  XFixesSelectCursorInput(dpy, DefaultRootWindow(dpy), XFixesDisplayCursorNotifyMask);
  return ev;
}

}  // namespace

std::unique_ptr<DamageWatch> DamageWatch::Start(std::function<void(const Damaged&)> changed,
                                                std::function<void()> moved) {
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
  std::unique_ptr<DamageWatch> w(new DamageWatch(dpy, eventBase, stopFd));
  w->changed_ = std::move(changed);
  w->moved_ = std::move(moved);
  // Pointer moves count as watched only when shape changes are too.
  const int motion = watchMotion(dpy), cursor = watchCursor(dpy);
  if (motion >= 0 && cursor >= 0) {
    w->pointerOpcode_ = motion;
    w->cursorEventBase_ = cursor;
  }
  XSync(dpy, True);
  w->thread_ = std::thread([p = w.get()] { p->loop(); });
  return w;
}

DamageWatch::DamageWatch(void* dpy, int eventBase, int stopFd)
    : dpy_(dpy), eventBase_(eventBase), stopFd_(stopFd) {}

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
      if (ev.type == eventBase_ + XDamageNotify) {
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
        XDamageSubtract(dpy, d.damage, None, None);
        changed_({d.area.x, d.area.y, d.area.width, d.area.height});
      } else if (pointerOpcode_ >= 0 &&
                 ((ev.type == GenericEvent && ev.xcookie.extension == pointerOpcode_) ||
                  ev.type == cursorEventBase_ + XFixesCursorNotify)) {
        if (moved_) moved_();
      }
    }
    XFlush(dpy);
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace tovc::capture
