// Xlib's default error handler ends the process on the first protocol error,
// which a window that vanished mid-request (a clipboard requestor, a closed
// application) can cause at any time. Every X11 part of the agent installs
// this handler instead: it records the error code for the calling thread and
// carries on. Header-only so that the input and clipboard packages can use it
// without linking the capture library.
//
// The handler is process-wide (Xlib has only one); a front end that installs
// its own later replaces it.
#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace tovc::capture {

// The code of the last X error seen on this thread (0 = none); reset it
// before a request and XSync after it to learn whether that request failed.
inline int& LastXError() {
  thread_local int code = 0;
  return code;
}

inline void InstallXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler([](Display*, XErrorEvent* e) {
      LastXError() = e->error_code;
      return 0;
    });
  });
}

// XOpenDisplay of $DISPLAY with the handler installed; nullptr when there is
// no display to talk to.
inline Display* OpenXDisplay() {
  InstallXErrorHandler();
  return XOpenDisplay(nullptr);
}

}  // namespace tovc::capture
