/*
 * Decides where a WebView2 runtime may be looked up and loaded from. runtimePlaces lists the
 * registry roots and views to read, in order. For an elevated agent, runtimeFolderAllowed uses
 * driveSteps to split both the registered folder and each Program Files folder into a drive and
 * its steps. It accepts the folder only when it lies strictly below one of them, comparing steps
 * with sameName. programFolders asks the shell for those folders, and pageLost sorts process
 * failures by whether the page survives them.
 */
#include "frontend/appui/runtime_windows.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>
#include <string_view>

namespace tovc::appui {

namespace {

// Both separators count, so "C:/Program Files" splits the same way as "C:\\Program Files".
bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder's steps after its drive ("C:"), or nothing when it isn't a
// plain absolute path on a drive or has a step that is empty, "." or "..",
// or holds a colon (a stream name).
std::optional<std::vector<std::wstring>> driveSteps(std::wstring_view path) {
  // Refuses anything that does not start with a letter, a colon and a separator. This rules out
  // drive-relative "C:Program Files", "\\\\server\\share" and "\\\\?\\C:" alike.
  if (path.size() < 3 || !iswalpha(path[0]) || path[1] != L':' || !separator(path[2])) return std::nullopt;
  // The drive becomes the first step, upper-cased, so "c:" matches "C:" and "D:" never matches
  // "C:".
  std::vector<std::wstring> steps{{static_cast<wchar_t>(towupper(path[0])), L':'}};
  path.remove_prefix(3);
  while (!path.empty() && separator(path.back())) path.remove_suffix(1);
  // Trailing separators are already gone, so "C:\\Program Files\\" gives the same steps as without
  // the separator. A doubled separator inside the path still yields an empty step and is refused.
  while (!path.empty()) {
    size_t end = 0;
    while (end < path.size() && !separator(path[end])) ++end;
    std::wstring_view step = path.substr(0, end);
    if (step.empty() || step == L"." || step == L".." || step.find(L':') != step.npos) return std::nullopt;
    steps.emplace_back(step);
    // Skips the separator after the step; the last step has none.
    path.remove_prefix(end == path.size() ? end : end + 1);
  }
  return steps;
}

// File names compare without case (ASCII letters; any other difference
// counts, which only ever refuses).
bool sameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only code units below 0x80 are lowered; any other code unit must match exactly.
    wchar_t x = a[i] < 0x80 ? towlower(a[i]) : a[i], y = b[i] < 0x80 ? towlower(b[i]) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool strictlyInside(const std::vector<std::wstring>& inner, const std::vector<std::wstring>& outer) {
  // Equal lengths would mean the same folder rather than one inside it, so "C:\\Program Files"
  // itself is refused. Comparing whole steps also keeps "Program Files Evil" from matching
  // "Program Files".
  if (inner.size() <= outer.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (!sameName(inner[i], outer[i])) return false;
  }
  return true;
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  // Flags 0 ask for the folder's default path. The buffer is freed even on failure; CoTaskMemFree
  // does nothing when given null.
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) result = path;
  CoTaskMemFree(path);
  return result;
}

}  // namespace

std::vector<runtimePlace> runtimePlaces(bool elevated) {
  std::vector<runtimePlace> places;
  // Only a non-elevated agent reads the user's hive, and it reads it first.
  if (!elevated) places.push_back({HKEY_CURRENT_USER, 0});
  places.push_back({HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY});
  places.push_back({HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY});
  return places;
}

bool runtimeFolderAllowed(const std::wstring& folder, bool elevated,
                          const std::vector<std::wstring>& programFolders) {
  // A non-elevated agent accepts any folder, even one that driveSteps would refuse.
  if (!elevated) return true;
  auto steps = driveSteps(folder);
  if (!steps) return false;
  // A Program Files entry that does not parse is skipped rather than failing the whole check.
  for (const std::wstring& program : programFolders) {
    auto outer = driveSteps(program);
    if (outer && strictlyInside(*steps, *outer)) return true;
  }
  return false;
}

std::vector<std::wstring> programFolders() {
  std::vector<std::wstring> folders;
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86}) {
    if (std::wstring f = knownFolder(*id); !f.empty()) folders.push_back(f);
  }
  return folders;
}

bool pageLost(int kind) {
  return kind == browserProcessExited || kind == renderProcessExited || kind == renderProcessUnresponsive;
}

}  // namespace tovc::appui
