/*
 * Routes SIGINT, SIGTERM and SIGHUP to a callback on a thread of the watch's own. The signal
 * handler writes one byte to a non-blocking pipe whose write end is kept in the file-wide
 * notifyFd. The watch's thread polls that pipe together with a second stop pipe, and calls the
 * callback for each read that returns bytes. Destroying the watch writes to the stop pipe, joins
 * the thread, puts back the earlier signal actions and closes the pipe ends that were opened.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "frontend/console/interrupts.h"

namespace tovc {

namespace {

// The handler only writes a byte to a pipe: the one async-signal-safe way
// to hand the notification to a thread.
int notifyFd = -1;

extern "C" void onSignal(int) {
  char b = 1;
  (void)!write(notifyFd, &b, 1);
}

const int watched[] = {SIGINT, SIGTERM, SIGHUP};

class linuxWatch : public interruptWatch {
 public:
  explicit linuxWatch(std::function<void()> fn) {
    // If either pipe2 fails, the constructor returns with no handlers and no thread, so the
    // destructor only closes the ends that were opened.
    if (pipe2(sig_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    notifyFd = sig_[1];
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(watched); ++i) sigaction(watched[i], &sa, &old_[i]);
    thread_ = std::jthread([this, fn = std::move(fn)] { loop(fn); });
  }

  ~linuxWatch() override {
    if (thread_.joinable()) {
      char b = 1;
      (void)!write(stop_[1], &b, 1);
      thread_.join();
      for (std::size_t i = 0; i < std::size(watched); ++i) sigaction(watched[i], &old_[i], nullptr);
      notifyFd = -1;
    }
    for (int fd : {sig_[0], sig_[1], stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

 private:
  void loop(const std::function<void()>& fn) {
    for (;;) {
      pollfd fds[2] = {{sig_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      char buf[16];
      // Signals that arrive before a read are drained together, up to 16 bytes at a time, so they
      // can give a single callback.
      if (read(sig_[0], buf, sizeof buf) > 0) fn();
    }
  }

  int sig_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  struct sigaction old_[std::size(watched)] = {};
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<interruptWatch> watchInterrupts(std::function<void()> onInterrupt) {
  return std::make_unique<linuxWatch>(std::move(onInterrupt));
}

}  // namespace tovc
