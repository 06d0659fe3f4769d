#include <windows.h>

#include <string>

#include "appui/markers.h"

namespace tovc::appui {

bool starting(const std::string& pidText) {
  long long pid = markerPid(pidText);
  if (pid <= 0 || pid == GetCurrentProcessId()) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  CloseHandle(h);
  return true;
}

std::string ownPid() { return std::to_string(GetCurrentProcessId()); }

}  // namespace tovc::appui
