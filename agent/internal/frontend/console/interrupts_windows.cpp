// The console's notifications on Windows (Ctrl+C, Ctrl+Break, the console
// window closed) through the console's control handler, and log-off and
// shut-down through a hidden window. The system calls the handler on a
// thread it makes for each notification; the handler wakes the watch's own
// thread, which calls back.
#include "frontend/console/interrupts_windows.h"

#include <future>
#include <thread>

#include "frontend/console/interrupts.h"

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

LRESULT CALLBACK endSessionProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The system may end the process once this returns.
  if (msg == WM_ENDSESSION && wp) consoleEvent(CTRL_LOGOFF_EVENT);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The hidden window's thread: makes the window, reports its thread id, and
// runs its message loop until told to quit.
void runEndSessionWindow(std::promise<DWORD>& ready) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = endSessionProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = endSessionWindowClass;
  RegisterClassW(&wc);  // fails harmlessly when a previous watch registered it
  HWND hwnd = CreateWindowExW(0, endSessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
  ready.set_value(GetCurrentThreadId());
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  if (hwnd) DestroyWindow(hwnd);
}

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
    std::promise<DWORD> ready;
    auto windowThread = ready.get_future();
    window_ = std::jthread([&ready] { runEndSessionWindow(ready); });
    windowThreadId_ = windowThread.get();
    SetConsoleCtrlHandler(consoleEvent, TRUE);
  }

  ~windowsWatch() override {
    SetConsoleCtrlHandler(consoleEvent, FALSE);
    SetEvent(shared().stopped);  // first: a log-off may be holding the window thread
    PostThreadMessageW(windowThreadId_, WM_QUIT, 0, 0);
    window_.join();
    thread_.join();
  }

 private:
  std::jthread thread_;
  std::jthread window_;
  DWORD windowThreadId_ = 0;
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
