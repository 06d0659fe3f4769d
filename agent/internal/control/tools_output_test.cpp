#include "control/tools_output.h"

#include <gtest/gtest.h>

#include <string>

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

// Output that isn't JSON gets the reader's text; deep or huge output is
// refused before it is built; JSON of the wrong shape fails as a list.
TEST(PowerShellOutput, MalformedOutputIsAnErrorNeverAThrow) {
  const std::string deepTitle = R"([{"pid":1,"title":)" + std::string(40, '[') + std::string(40, ']') + "}]";
  struct Case {
    std::string text;
    const char* error;  // part of decodeJSON's error; null: it decodes
  } cases[] = {
      {"", "parse error"},
      {"[{\"pid\":1,", "parse error"},
      {"[] trailing", "parse error"},
      {std::string(100000, '['), "JSON nested too deeply"},
      {deepTitle, "JSON nested too deeply"},
      {"[" + std::string(kMaxToolOutput, ' ') + "]", "the script's output is too long"},
      {"{\"pid\":1}", nullptr},         // one object, not a list
      {"[1,2]", nullptr},               // not objects
      {"[{\"pid\":\"12\"}]", nullptr},  // pid as text
      {"[{\"pid\":1.5}]", nullptr},
      {"[{\"user\":1}]", nullptr},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(0, 40);
    auto j = decodeJSON(c.text);
    ASSERT_EQ(bool(j), c.error == nullptr) << shown;
    if (!j) {
      EXPECT_NE(j.error().Text().find(c.error), std::string::npos) << shown << ": " << j.error().Text();
      continue;
    }
    EXPECT_FALSE(decodeProcesses(*j)) << shown;
  }
}

}  // namespace
}  // namespace tovc::control
