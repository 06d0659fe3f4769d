/*
 * Checks that the built program carries its version resource and icon, and that start-up has
 * already made the process DPI-aware, limited library loading to the system folder and installed
 * every Windows ability into the session configuration. The two helpers read string values from
 * the running executable's own version resource, and the tests assert on what start-up has left in
 * place.
 */
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "control/process_windows.h"
#include "entry.h"
#include "gtest/gtest.h"

namespace tovc {
namespace {

std::vector<char> versionInfo() {
  wchar_t path[MAX_PATH];
  // A null module gives the running executable's path, so the resource checked is this program's
  // own.
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD size = GetFileVersionInfoSizeW(path, nullptr);
  std::vector<char> buf(size);
  // A zero size or a failed read leaves the buffer empty, which the first test asserts against.
  if (size == 0 || !GetFileVersionInfoW(path, 0, size, buf.data())) buf.clear();
  return buf;
}

std::string versionString(std::vector<char>& info, const std::wstring& name) {
  wchar_t* value = nullptr;
  UINT len = 0;
  std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) || !value) return "";
  // The reported length counts the terminating null, so one character is dropped; a zero length
  // gives an empty string.
  return control::Narrow(std::wstring(value, len > 0 ? len - 1 : 0));
}

TEST(VersionResource, CarriesTheProductNamesAndVersion) {
  auto info = versionInfo();
  ASSERT_FALSE(info.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The high word is the major version and the low word the minor, so 0x00000004 means 0.4,
  // matching "0.4.0" below.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000004u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000004u);
  struct Case {
    const wchar_t* key;
    const char* want;
  } cases[] = {
      {L"FileVersion", "0.4.0"},
      {L"ProductVersion", "0.4.0"},
      {L"ProductName", "Mirra Connect (MirraSuite)"},
      {L"FileDescription", "Mirra Connect - remote support by Tovrin"},
      {L"InternalName", "mirra-connect"},
      {L"OriginalFilename", "Mirra-Connect.exe"},
  };
  // The key is streamed after the check so a failure names the value that differed.
  for (const auto& c : cases) EXPECT_EQ(versionString(info, c.key), c.want) << control::Narrow(c.key);
}

TEST(VersionResource, HasTheApplicationIcon) {
  HICON icon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO ii{};
  EXPECT_TRUE(GetIconInfo(icon, &ii));
  // GetIconInfo creates copies of both bitmaps, which the caller must delete.
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  DestroyIcon(icon);
}

TEST(Startup, ProcessIsDpiAwareBeforeMain) { EXPECT_TRUE(IsProcessDPIAware()); }

TEST(Startup, OsVersionIsMajorMinorBuild) {
  std::string v = osVersion();
  // Three dot-separated numbers, such as "10.0.<build>", with no service-pack text.
  EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+\.\d+)"))) << v;
  EXPECT_EQ(v.rfind("10.0.", 0), 0u) << v;  // the Wine prefix is set to Windows 10
}

TEST(Startup, InstallsEveryWindowsAbility) {
  session::Config cfg;
  installPlatform(cfg);
  EXPECT_TRUE(cfg.Source);
  EXPECT_TRUE(cfg.Input);
  EXPECT_TRUE(cfg.Clipboard);
  EXPECT_TRUE(cfg.Tools);
  ASSERT_TRUE(cfg.Shell);
  // The shell maker, run with the background context, must start PowerShell.
  EXPECT_EQ(cfg.Shell(base::Background())->Path, control::PowerShell());
  EXPECT_TRUE(cfg.Platform.PrepareResume && cfg.Platform.CancelResume && cfg.Platform.Restart &&
              cfg.Platform.RelaunchElevated);
  EXPECT_TRUE(cfg.Elevated);  // Wine's token is always elevated
  onResume();                 // not in Safe Mode: nothing to do
}

TEST(Startup, LoadsLibrariesFromSystem32Only) {
  // A stand-in DLL lies beside this program; start-up has restricted the
  // search, so even a bare name doesn't find it.
  wchar_t self[MAX_PATH];
  // GetModuleFileNameW returns the number of characters written, which sizes the string exactly.
  std::wstring dir(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  // Keeps the trailing backslash; with no backslash, npos plus one wraps to zero and the string
  // becomes empty.
  dir.resize(dir.rfind(L'\\') + 1);
  // The file must exist, so a null handle below comes from the restricted search and not from a
  // missing file.
  ASSERT_NE(GetFileAttributesW((dir + L"planted-probe.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(LoadLibraryW(L"planted-probe.dll"), nullptr);
  // The stub writes "planted-" plus its own file name plus ".ran", so planted-probe.dll would
  // leave planted-planted-probe.dll.ran; its absence shows DllMain never ran.
  EXPECT_EQ(GetFileAttributesW((dir + L"planted-planted-probe.dll.ran").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tovc
