#include "control/tools_windows.h"

#include <windows.h>

#include "control/process_windows.h"
#include "gtest/gtest.h"

namespace tovc::control {
namespace {

// Output of the process script as Windows PowerShell 5.1 writes it.
const char* const kRecordedProcesses =
    R"([{"pid":4312,"name":"chrome","memMB":412.7,"cpuS":95.3,"title":"Inbox - Mail","user":true},)"
    R"({"pid":1020,"name":"MsMpEng","memMB":201,"cpuS":12.5,"title":"","user":false},)"
    R"({"pid":0,"name":"Idle","memMB":0,"cpuS":null,"title":"","user":false}])";

const char* const kRecordedSysInfo =
    R"({"computer":"DESKTOP-7Q2","user":"anna","os":"Microsoft Windows 11 Pro","version":"10.0.22631",)"
    R"("build":"22631","installed":"2024-02-11","bootedAt":"2026-12-15 08:02","make":"LENOVO",)"
    R"("model":"20XW","serial":"PF2ABC","cpu":"Intel(R) Core(TM) i5-1135G7 @ 2.40GHz","cores":4,)"
    R"("ramGB":15.7,"freeRamGB":6.2,"disks":[{"drive":"C:","sizeGB":475.8,"freeGB":120.3}],)"
    R"("antivirus":["Microsoft Defender Antivirus"]})";

TEST(PowerShellOutput, ProcessListDecodesIntoRecords) {
  auto j = decodeJSON(kRecordedProcesses);
  ASSERT_TRUE(j) << j.error().Text();
  auto list = decodeProcesses(*j);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (Process{4312, "chrome", 412.7, 95.3, "Inbox - Mail", true}));
  EXPECT_EQ((*list)[1], (Process{1020, "MsMpEng", 201, 12.5, "", false}));
  EXPECT_EQ((*list)[2], (Process{0, "Idle", 0, 0, "", false}));
}

TEST(PowerShellOutput, SysInfoPassesThroughAsAnObject) {
  auto j = decodeJSON(kRecordedSysInfo);
  ASSERT_TRUE(j) << j.error().Text();
  EXPECT_EQ((*j)["disks"][0]["drive"], "C:");
  EXPECT_EQ((*j)["antivirus"][0], "Microsoft Defender Antivirus");
}

TEST(PowerShellOutput, MalformedOutputGivesTheReadersText) {
  struct Case {
    const char* text;
    bool decodes;
  } cases[] = {
      {"", false},
      {"[{\"pid\":1,", false},
      {"{\"pid\":1}", true},         // one object, not a list
      {"[1,2]", true},               // not objects
      {"[{\"pid\":\"12\"}]", true},  // pid as text
      {"[{\"pid\":1.5}]", true},
      {"[{\"user\":1}]", true},
  };
  for (const auto& c : cases) {
    auto j = decodeJSON(c.text);
    ASSERT_EQ(bool(j), c.decodes) << c.text;
    if (!j) {
      EXPECT_NE(j.error().Text().find("parse error"), std::string::npos) << j.error().Text();
      continue;
    }
    EXPECT_FALSE(decodeProcesses(*j)) << c.text;
  }
}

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
