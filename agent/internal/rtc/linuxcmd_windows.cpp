// A shell runs the command and leaves its exit status in a file, written whole under
// a temporary name and then renamed, which is polled for here.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "rtc/linux_program.h"
#include "rtc/linuxcmd.h"

namespace tovc::rtc::testing {
namespace {

constexpr const wchar_t* shellPath = L"Z:\\bin\\sh";
constexpr auto exitWait = std::chrono::seconds(20);

std::string statusName() {
  static std::atomic<int> next{0};
  return "tovc-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next++);
}

}  // namespace

bool RunLinux(const std::string& command) {
  std::string name = statusName();
  std::string linuxPath = "/tmp/" + name;
  std::string windowsPath = "Z:\\tmp\\" + name;
  std::string script =
      command + " 2>/dev/null; echo $? >" + linuxPath + ".part; mv " + linuxPath + ".part " + linuxPath;
  if (!StartLinuxProgram(shellPath, "sh -c \"" + script + "\"")) return false;
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + exitWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(windowsPath);
    if (in >> status) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  DeleteFileA(windowsPath.c_str());
  DeleteFileA((windowsPath + ".part").c_str());
  return status == 0;
}

}  // namespace tovc::rtc::testing
