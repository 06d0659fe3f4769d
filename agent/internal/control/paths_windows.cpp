// Where files go and which paths the console may use, on Windows. Paths are
// UTF-8 inside and UTF-16 at the system calls. Only full paths with a drive
// letter pass: network shares, device namespaces ("\\?\", "\\.\"), device
// names such as CON or COM1, alternate data streams and the drive-relative
// forms ("C:foo", "\foo") are refused.
#include <windows.h>
// windows.h first
#include <knownfolders.h>
#include <shlobj.h>

#include "control/paths.h"
#include "control/process_windows.h"

namespace tovc::control {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxPathBytes = 4096;
const char* const kNotValid = "That path isn't valid.";
const char* const kNetworkOrDevice = "Network and device paths can't be used.";
const char* const kUseFullPath = "Use a full path, like C:\\Users\\…";

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) out = Narrow(path);
  CoTaskMemFree(path);
  return out;
}

bool isFolder(const std::string& path) {
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool separator(char c) { return c == '\\' || c == '/'; }
bool asciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:\…" or "C:/…": a letter, a colon and a separator.
bool fullDrivePath(const std::string& s) {
  return s.size() >= 3 && asciiLetter(s[0]) && s[1] == ':' && separator(s[2]);
}

// A component that Windows takes for a device wherever it stands.
bool namesADevice(const fs::path& clean) {
  for (const auto& part : clean.relative_path()) {
    if (reservedName(u8string(part))) return true;
  }
  return false;
}

}  // namespace

std::string DefaultDir() {
  std::string downloads = knownFolder(FOLDERID_Downloads);
  if (!downloads.empty()) return downloads + "\\Mirra Connect";
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  return u8string(fs::path(std::wstring(tmp, n)) / L"Mirra Connect");
}

std::vector<Entry> StartPlaces() {
  std::vector<Entry> out;
  const struct {
    const char* name;
    const KNOWNFOLDERID& id;
  } places[] = {{"Desktop", FOLDERID_Desktop},
                {"Documents", FOLDERID_Documents},
                {"Downloads", FOLDERID_Downloads},
                {"Pictures", FOLDERID_Pictures}};
  for (const auto& place : places) {
    std::string path = knownFolder(place.id);
    if (!path.empty() && isFolder(path)) out.push_back(Entry{place.name, path, true, 0, 0});
  }
  // Fixed drives only: no network drives, and no empty card reader or disc
  // drive that would keep a listing waiting.
  DWORD drives = GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!(drives & (1u << (letter - 'A')))) continue;
    std::string root = std::string(1, letter) + ":\\";
    if (GetDriveTypeW(Wide(root).c_str()) == DRIVE_FIXED)
      out.push_back(Entry{std::string(1, letter) + ":", root, true, 0, 0});
  }
  return out;
}

base::Result<std::string> CheckPath(std::string_view p) {
  std::string s = trimSpace(p);
  if (s.empty() || s.size() > kMaxPathBytes || s.find('\0') != std::string::npos)
    return base::Fail(kNotValid);
  if (s.size() >= 2 && separator(s[0]) && separator(s[1])) return base::Fail(kNetworkOrDevice);
  if (!fullDrivePath(s)) return base::Fail(kUseFullPath);
  // A colon past the drive names an alternate data stream.
  if (s.find(':', 2) != std::string::npos) return base::Fail(kNotValid);
  fs::path clean = u8path(s).lexically_normal();
  if (namesADevice(clean)) return base::Fail(kNetworkOrDevice);
  std::string out = u8string(clean);
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

std::string parentPath(const std::string& p) {
  std::string parent = u8string(u8path(p).parent_path());
  return parent == p ? std::string() : parent;
}

}  // namespace tovc::control
