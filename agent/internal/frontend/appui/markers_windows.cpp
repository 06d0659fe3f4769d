#include <windows.h>

#include <string>

#include "frontend/appui/markers.h"

namespace tovc::appui {

bool starting(const std::string& pidText) {
  long long pid = markerPid(pidText);
  if (pid <= 0 || pid == GetCurrentProcessId()) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // A process that has ended can still be opened while anyone holds a
  // handle to it; only a running one can still be writing its marker.
  DWORD code = 0;
  bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

std::string ownPid() { return std::to_string(GetCurrentProcessId()); }

// CREATE_NEW with the reparse point opened as itself: a link or junction
// with the name makes it fail instead of creating what it names.
bool createPrivate(const std::filesystem::path& p, const std::string& text) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = text.empty() || (WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                             written == text.size());
  return CloseHandle(h) && ok;
}

}  // namespace tovc::appui
