#include "control/tools_windows.h"

#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <chrono>
#include <thread>

#include "control/process_windows.h"
#include "gtest/gtest.h"

namespace tovc::control {
namespace {

TEST(PowerShellOutput, ScriptsWriteTheExpectedKeys) {
  for (const char* key : {"computer",
                          "user",
                          "os",
                          "version",
                          "build",
                          "installed",
                          "bootedAt",
                          "make",
                          "model",
                          "serial",
                          "cpu",
                          "cores",
                          "ramGB",
                          "freeRamGB",
                          "disks",
                          "antivirus",
                          "drive",
                          "sizeGB",
                          "freeGB",
                          "Win32_OperatingSystem",
                          "Win32_ComputerSystem",
                          "Win32_Processor",
                          "Win32_BIOS",
                          "Win32_LogicalDisk",
                          "DriveType=3",
                          "root/SecurityCenter2",
                          "AntiVirusProduct",
                          "yyyy-MM-dd HH:mm",
                          "-Depth 4"}) {
    EXPECT_NE(std::string(kSysInfoScript).find(key), std::string::npos) << key;
  }
  for (const char* key : {"pid", "name", "memMB", "cpuS", "title", "user", "-Descending", "-Compress"}) {
    EXPECT_NE(std::string(kProcessesScript).find(key), std::string::npos) << key;
  }
}

// Wine's powershell.exe prints nothing: the tools answer with an error.
TEST(PowerShellTools, WithoutRealPowerShellAnswerWithAnError) {
  PowerShellTools tools;
  auto info = tools.SysInfo(base::Background());
  ASSERT_FALSE(info);
  EXPECT_FALSE(info.error().Text().empty());
  EXPECT_FALSE(tools.Processes(base::Background()));
}

// Wine lists a process only once its first thread runs; taskkill can't
// find one that a busy machine hasn't started yet.
bool waitUntilListed(DWORD pid) {
  for (int i = 0; i < 200; ++i) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    bool found = false;
    for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e))
      found = e.th32ProcessID == pid;
    CloseHandle(snap);
    if (found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(PowerShellTools, KillEndsAProgramAndReportsFailure) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  wchar_t line[] = L"cmd.exe /k";
  ASSERT_TRUE(
      CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  PowerShellTools tools;
  EXPECT_TRUE(waitUntilListed(pi.dwProcessId));
  EXPECT_TRUE(tools.Kill(base::Background(), pi.dwProcessId));
  bool ended = WaitForSingleObject(pi.hProcess, 15000) == WAIT_OBJECT_0;
  // A shell left running would hold the test's output open.
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(ended);
  auto st = tools.Kill(base::Background(), 0x7ffffff0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Windows wouldn't end that program (it may need admin mode)");
}

}  // namespace
}  // namespace tovc::control
