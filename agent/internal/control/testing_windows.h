// Test helpers for child processes under Wine: the test program started
// again as a sleeper that prints its process id, and waiting for a process
// to end.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "control/process.h"
#include "control/process_windows.h"
#include "gtest/gtest.h"

namespace tovc::control {

// In a test program started with TOVC_SLEEPER set: prints "pid <n>" and a
// line end and sleeps until it is ended. Runs before main.
inline const bool sleeperStarted = [] {
  if (!std::getenv("TOVC_SLEEPER")) return false;
  std::string line = "pid " + std::to_string(GetCurrentProcessId()) + "\n";
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  Sleep(INFINITE);
  return true;
}();

inline std::string selfPath() {
  wchar_t buf[MAX_PATH];
  GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return Narrow(buf);
}

// The process id in a sleeper's "pid <n>" line, 0 when there is none.
inline DWORD sleeperPid(const std::string& out) {
  auto at = out.find("pid ");
  return at == std::string::npos ? 0 : std::stoul(out.substr(at + 4));
}

inline bool processEnds(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool ended = WaitForSingleObject(h, 15000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// Children started during the test inherit TOVC_SLEEPER.
class SleeperEnv : public ::testing::Test {
 protected:
  void SetUp() override { SetEnvironmentVariableW(L"TOVC_SLEEPER", L"1"); }
  void TearDown() override { SetEnvironmentVariableW(L"TOVC_SLEEPER", nullptr); }
};

}  // namespace tovc::control
