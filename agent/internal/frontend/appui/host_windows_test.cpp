// Under Wine there is no WebView2 runtime. The host must say so before
// touching any file; with a registered runtime whose files are missing, the
// creation fails, its ".starting" marker goes and no failure is recorded
// (the process didn't die).
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <random>

#include "frontend/appui/host.h"
#include "frontend/appui/markers.h"
#include "frontend/appui/runtime_windows.h"

namespace tovc::appui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const wchar_t* clients = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const wchar_t* clientState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct WindowsHost : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("appui-host-" + std::to_string(std::random_device{}()));
  webProfile profile = profileFor(root, false);

  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\EdgeUpdate");
    fs::remove_all(root);
  }
  bool bodyRan = false;
  Body body = [this](std::shared_ptr<App>) {
    bodyRan = true;
    return 0;
  };

  void registerRuntime(const fs::path& folder, HKEY root = HKEY_CURRENT_USER) {
    std::wstring dir = folder.wstring();
    RegSetKeyValueW(root, clients, L"pv", REG_SZ, L"120.0.2210.144", 30);
    RegSetKeyValueW(root, clientState, L"EBWebView", REG_SZ, dir.c_str(),
                    DWORD((dir.size() + 1) * sizeof(wchar_t)));
  }
};

TEST_F(WindowsHost, NoRuntimeFailsBeforeAnyFile) {
  auto started = runWith("Mirra Connect test", false, "<p>page</p>", root, body);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "WebView2 isn't installed");
  EXPECT_FALSE(fs::exists(profile.folder));
  EXPECT_FALSE(bodyRan);
}

TEST_F(WindowsHost, BrokenRuntimeFailsAndCleansItsStartingMarker) {
  registerRuntime(root / "runtime");
  auto started = runWith("Mirra Connect test", false, "<p>page</p>", root, body);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "WebView2 isn't available");
  EXPECT_TRUE(fs::is_directory(profile.dataDir()));
  EXPECT_FALSE(fs::exists(profile.startingMarker()));
  EXPECT_FALSE(fs::exists(profile.failedMarker()));

  // A start that died earlier blocks the web view for a week.
  std::ofstream(profile.failedMarker()).close();
  auto blocked = runWith("Mirra Connect test", false, "<p>page</p>", root, body);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Text(), "WebView2 failed to start recently");
  EXPECT_FALSE(bodyRan);
}

// Any program of the user can register a runtime for the user, or install
// one in a folder of the user's: an elevated agent loads neither, and says
// so before touching any file; one that administrators installed it tries.
TEST_F(WindowsHost, ElevatedTakesOnlyTheMachinesRuntimeFromProgramFiles) {
  registerRuntime(root / "user-runtime");
  auto userOnly = runWith("Mirra Connect test", true, "<p>page</p>", root, body);
  ASSERT_FALSE(userOnly);
  EXPECT_EQ(userOnly.error().Text(), "WebView2 isn't installed");

  registerRuntime(root / "machine-runtime", HKEY_LOCAL_MACHINE);
  auto outside = runWith("Mirra Connect test", true, "<p>page</p>", root, body);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().Text(), "the WebView2 runtime isn't in Program Files");
  EXPECT_FALSE(fs::exists(profile.folder));

  // The same registration is good enough for an agent that isn't elevated.
  auto plain = runWith("Mirra Connect test", false, "<p>page</p>", root, body);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "WebView2 isn't available");

  auto program = programFolders();
  ASSERT_FALSE(program.empty());
  registerRuntime(fs::path(program.front()) / "Mirra Connect test runtime", HKEY_LOCAL_MACHINE);
  auto installed = runWith("Mirra Connect test", true, "<p>page</p>", root, body);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Text(), "WebView2 isn't available");
  EXPECT_TRUE(fs::is_directory(profileFor(root, true).dataDir()));
  EXPECT_FALSE(bodyRan);
}

}  // namespace
}  // namespace tovc::appui
