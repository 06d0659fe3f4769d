#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "control/process.h"
#include "session/os_test.h"

namespace tovc::session::testing {

std::int64_t threadCount() {
  auto it = std::filesystem::directory_iterator("/proc/self/task");
  return std::distance(begin(it), end(it));
}

control::ShellFactory testShell() { return control::DefaultShell; }

// The shell itself prints its id and leads the sleep's process group.
std::string sleepCommand() { return "echo $$; sleep 600"; }

std::int64_t pidIn(const std::string& output) {
  auto end = output.find('\n');
  if (end == std::string::npos) return 0;
  return std::stoll(output.substr(0, end));
}

bool treeGone(std::int64_t pid) {
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return false;  // the shell is reaped already
  // Its "sleep" goes once the system has reaped it.
  for (int i = 0; i < 400; ++i) {
    if (::kill(-static_cast<pid_t>(pid), 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace tovc::session::testing
