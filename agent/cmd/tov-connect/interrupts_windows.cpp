// The console's notifications on Windows (Ctrl+C, Ctrl+Break, the console
// window closed, log-off, shut-down) through the console's control handler.
// The system calls the handler on a thread it makes for each notification;
// the handler wakes the watch's own thread, which calls back.
#include "interrupts_windows.h"

#include <thread>

#include "interrupts.h"

namespace tovc {

namespace {

// Made once and never closed: a handler thread may still use them after its
// watch has ended.
struct events {
  HANDLE notify = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // one wake-up per notification
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the watch has ended
};
events& shared() {
  static events e;
  return e;
}

// The system gives a handler at most 5 s after a close, log-off or
// shut-down notification.
constexpr DWORD kGoodbyeMs = 4500;

class windowsWatch : public interruptWatch {
 public:
  explicit windowsWatch(std::function<void()> fn) {
    events& e = shared();
    ResetEvent(e.stopped);
    ResetEvent(e.notify);
    thread_ = std::jthread([&e, fn = std::move(fn)] {
      HANDLE wait[2] = {e.stopped, e.notify};  // the end first: it wins when both are set
      while (WaitForMultipleObjects(2, wait, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) fn();
    });
    SetConsoleCtrlHandler(consoleEvent, TRUE);
  }

  ~windowsWatch() override {
    SetConsoleCtrlHandler(consoleEvent, FALSE);
    SetEvent(shared().stopped);
    thread_.join();
  }

 private:
  std::jthread thread_;
};

}  // namespace

BOOL WINAPI consoleEvent(DWORD type) {
  events& e = shared();
  SetEvent(e.notify);
  // The session says goodbye to the broker before the process ends.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(e.stopped, kGoodbyeMs);
  return TRUE;  // handled: Ctrl+C and Ctrl+Break do not end the process
}

std::unique_ptr<interruptWatch> watchInterrupts(std::function<void()> onInterrupt) {
  return std::make_unique<windowsWatch>(std::move(onInterrupt));
}

}  // namespace tovc
