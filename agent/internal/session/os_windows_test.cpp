#include "control/testing_windows.h"
// windows.h first
#include <tlhelp32.h>

#include "session/os_test.h"

namespace tovc::session::testing {

std::int64_t threadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  std::int64_t n = 0;
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e)) {
    if (e.th32OwnerProcessID == self) ++n;
  }
  CloseHandle(snap);
  return n;
}

// Wine has no PowerShell; cmd.exe stands in for the command window.
control::ShellFactory testShell() {
  return [](const base::Ctx&) {
    return std::optional<control::ShellCommand>(
        control::ShellCommand{control::SystemProgram("cmd.exe"), {"/Q"}});
  };
}

// The test program itself, started again as a sleeper that prints its id.
std::string sleepCommand() { return "set TOVC_SLEEPER=1& \"" + control::selfPath() + "\""; }

std::int64_t pidIn(const std::string& output) {
  auto at = output.find("pid ");
  if (at == std::string::npos || output.find('\n', at) == std::string::npos) return 0;
  return control::sleeperPid(output.substr(at));
}

bool treeGone(std::int64_t pid) { return control::processEnds(static_cast<DWORD>(pid)); }

}  // namespace tovc::session::testing
