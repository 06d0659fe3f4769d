/*
 * Linux side of the crash guard: a marker's writer counts as live when kill with signal 0 reaches
 * it, and markers are created owner-only with open flags that refuse any existing name.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "frontend/appui/markers.h"

namespace tovc::appui {

bool starting(const std::string& pidText) {
  long long pid = markerPid(pidText);
  if (pid <= 0 || pid == getpid()) return false;
  // Signal 0 only checks that the process exists and is ours.
  return kill(static_cast<pid_t>(pid), 0) == 0;
}

std::string ownPid() { return std::to_string(getpid()); }

bool createPrivate(const std::filesystem::path& p, const std::string& text) {
  // O_EXCL with O_NOFOLLOW fails on anything already there, a dangling link included, so nothing
  // is written through a link.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    // A write interrupted by a signal is retried; a zero or failed write stops with bytes left, so
    // the result is false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && left == 0;
}

}  // namespace tovc::appui
