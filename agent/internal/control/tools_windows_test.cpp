#include "control/tools_windows.h"

#include <windows.h>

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

TEST(PowerShellTools, KillEndsAProgramAndReportsFailure) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  wchar_t line[] = L"cmd.exe /k";
  ASSERT_TRUE(
      CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  PowerShellTools tools;
  EXPECT_TRUE(tools.Kill(base::Background(), pi.dwProcessId));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 15000), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  auto st = tools.Kill(base::Background(), 0x7ffffff0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Windows wouldn't end that program (it may need admin mode)");
}

}  // namespace
}  // namespace tovc::control
