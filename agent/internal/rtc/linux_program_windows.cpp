/*
 * Starts the program with CreateProcessW and closes both handles at once, so true means only that
 * the process was created.
 */
#include <windows.h>

#include "rtc/linux_program.h"

namespace tovc::rtc::testing {

bool StartLinuxProgram(const wchar_t* path, const std::string& cmdline) {
  // Widens each char by value, which is right only for ASCII.
  std::wstring cmd(cmdline.begin(), cmdline.end());  // plain ASCII
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return true;
}

}  // namespace tovc::rtc::testing
