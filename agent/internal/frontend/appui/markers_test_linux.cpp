/*
 * Linux process helpers for the marker tests, built on fork: a paused child that the destructor
 * kills and reaps, and a child reaped at once so that its id no longer names a live process.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontend/appui/markers_test.h"

namespace tovc::appui {

otherProcess::otherProcess() {
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  pid_ = child;
}

otherProcess::~otherProcess() {
  kill(static_cast<pid_t>(pid_), SIGKILL);
  waitpid(static_cast<pid_t>(pid_), nullptr, 0);
}

std::string otherProcess::pid() const { return std::to_string(pid_); }

std::string goneProcessPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return std::to_string(child);
}

bool privateModesApply() { return true; }

}  // namespace tovc::appui
