#include <signal.h>
#include <unistd.h>

#include <string>

#include "appui/markers.h"

namespace tovc::appui {

bool starting(const std::string& pidText) {
  long long pid = markerPid(pidText);
  if (pid <= 0 || pid == getpid()) return false;
  // Signal 0 only checks that the process exists and is ours.
  return kill(static_cast<pid_t>(pid), 0) == 0;
}

std::string ownPid() { return std::to_string(getpid()); }

}  // namespace tovc::appui
