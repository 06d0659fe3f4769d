#include <windows.h>

#include <string>

#include "appui/markers.h"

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

}  // namespace tovc::appui
