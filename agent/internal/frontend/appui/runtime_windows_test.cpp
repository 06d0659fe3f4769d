/*
 * Checks the runtime rules against tables: which folders an elevated agent may load a runtime
 * from, that an elevated agent reads only the machine's registration, that the shell's Program
 * Files folders pass their own check, and which failure kinds lose the page. ProgramFilesAreKnown
 * reads the real machine's folders, so its result depends on the machine it runs on.
 */
#include "frontend/appui/runtime_windows.h"

#include <gtest/gtest.h>

namespace tovc::appui {
namespace {

TEST(Runtime, ElevatedLoadsOnlyFromProgramFiles) {
  const std::vector<std::wstring> program = {L"C:\\Program Files", L"C:\\Program Files (x86)"};
  struct row {
    const wchar_t* folder;
    bool elevated;
    bool allowed;
  };
  // The user's AppData folder passes only when the agent is not elevated. The later rows cover
  // case, forward slashes, a trailing separator, a name that merely starts with "Program Files",
  // "." and ".." steps, a doubled separator, a stream name, another drive, a share, a device path,
  // a drive-relative path, a relative path and an empty string.
  const row table[] = {
      {L"C:\\Users\\x\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\120.0.2210.144", false, true},
      {L"C:\\Users\\x\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\120.0.2210.144", true, false},
      {L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.144", true, true},
      {L"c:\\PROGRAM FILES\\Microsoft\\EdgeWebView\\Application\\120.0.2210.144\\", true, true},
      {L"C:/Program Files/Microsoft/EdgeWebView", true, true},
      {L"C:\\Program Files", true, false},
      {L"C:\\Program Files\\", true, false},
      {L"C:\\Program Files Evil\\Microsoft", true, false},
      {L"C:\\Program Files\\..\\Users\\x", true, false},
      {L"C:\\Program Files\\.\\Microsoft", true, false},
      {L"C:\\Program Files\\\\Microsoft", true, false},
      {L"C:\\Program Files\\Microsoft:stream", true, false},
      {L"D:\\Program Files\\Microsoft", true, false},
      {L"\\\\server\\share\\Program Files\\Microsoft", true, false},
      {L"\\\\?\\C:\\Program Files\\Microsoft", true, false},
      {L"C:Program Files\\Microsoft", true, false},
      {L"Program Files\\Microsoft", true, false},
      {L"", true, false},
  };
  for (const row& r : table) {
    EXPECT_EQ(runtimeFolderAllowed(r.folder, r.elevated, program), r.allowed)
        << std::string(r.folder, r.folder + wcslen(r.folder)) << (r.elevated ? " elevated" : "");
  }
  // With no Program Files folders to compare against, an elevated agent allows nothing.
  EXPECT_FALSE(runtimeFolderAllowed(L"C:\\Program Files\\Microsoft", true, {}));
}

TEST(Runtime, ElevatedReadsOnlyTheMachinesRegistration) {
  auto user = runtimePlaces(false);
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(user.front().root, HKEY_CURRENT_USER);
  for (const runtimePlace& p : runtimePlaces(true)) EXPECT_EQ(p.root, HKEY_LOCAL_MACHINE);
  // Elevation drops exactly the user's place and keeps every machine place.
  EXPECT_EQ(runtimePlaces(true).size(), user.size() - 1);
}

TEST(Runtime, ProgramFilesAreKnown) {
  auto folders = programFolders();
  ASSERT_FALSE(folders.empty());
  // A step is added because a Program Files folder is not strictly inside itself and would be
  // refused on its own.
  for (const std::wstring& f : folders) EXPECT_TRUE(runtimeFolderAllowed(f + L"\\Microsoft", true, folders));
}

// The page is gone with the browser or its renderer; a frame's renderer, the
// GPU and helper processes come back by themselves.
TEST(Runtime, OnlyALostBrowserOrRendererLosesThePage) {
  // Kinds 9 and −1 lie outside the enum; they count as not losing the page.
  const std::pair<int, bool> table[] = {{0, true},  {1, true},  {2, true},  {3, false}, {4, false},
                                        {5, false}, {6, false}, {9, false}, {-1, false}};
  for (auto [kind, lost] : table) EXPECT_EQ(pageLost(kind), lost) << "kind " << kind;
}

}  // namespace
}  // namespace tovc::appui
