// Programs and DLLs planted beside the agent are never run or loaded: the
// stand-ins copied beside this test under the system's names leave a marker
// when they run, and the code paths that start system programs or load
// system DLLs run here without leaving one.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/dxgi_windows.h"
#include "control/process.h"
#include "control/process_windows.h"
#include "control/tools_windows.h"
#include "gtest/gtest.h"
#include "power/power_windows.h"
#include "video/mf_api_windows.h"

namespace tovc {
namespace {

namespace fs = std::filesystem;

fs::path ownFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
}

// The markers that planted stand-ins left.
std::vector<std::string> markers() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(ownFolder())) {
    std::string name = e.path().filename().string();
    if (name.starts_with("planted-") && name.ends_with(".ran")) out.push_back(name);
  }
  return out;
}

class Planted : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& m : markers()) fs::remove(ownFolder() / m);
    for (const char* name : {"taskkill.exe", "powershell.exe", "bcdedit.exe", "dxgi.dll", "mfplat.dll"})
      ASSERT_TRUE(fs::exists(ownFolder() / name)) << name;
  }
  void TearDown() override {
    for (const auto& m : markers()) fs::remove(ownFolder() / m);
  }
};

// The stand-ins work: a search by bare name finds them first.
TEST_F(Planted, ABareNameFindsThem) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  wchar_t line[] = L"taskkill.exe /?";
  ASSERT_TRUE(
      CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
  ASSERT_NE(dxgi, nullptr);
  FreeLibrary(dxgi);
  EXPECT_EQ(markers(), (std::vector<std::string>{"planted-dxgi.dll.ran", "planted-taskkill.exe.ran"}));
}

TEST_F(Planted, SystemProgramsComeFromSystem32) {
  // Ending a child's tree runs taskkill.
  auto child = control::Spawn({control::SystemProgram("cmd.exe"), {"/Q"}});
  ASSERT_TRUE(child) << child.error().Text();
  (*child)->KillTree();
  (*child)->Wait();
  child->reset();
  // The diagnostic tools run PowerShell and taskkill.
  control::PowerShellTools tools;
  (void)tools.Processes(base::Background());
  (void)tools.Kill(base::Background(), 999999);
  // Safe Mode runs bcdedit; Wine has none, so it fails to start.
  EXPECT_FALSE(power::realSystem().hidden("bcdedit.exe", {"/enum"}));
  EXPECT_EQ(markers(), std::vector<std::string>{});
}

TEST_F(Planted, SystemLibrariesComeFromSystem32) {
  (void)capture::newDupl(capture::Monitor{0, 0, 0, 1024, 768, true});
  EXPECT_TRUE(video::api().mfplat());
  EXPECT_EQ(markers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovc
