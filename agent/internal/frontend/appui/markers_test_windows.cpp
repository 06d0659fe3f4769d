#include <windows.h>

#include <string>

#include "frontend/appui/markers_test.h"

namespace tovc::appui {

namespace {

// A suspended copy of the system's command interpreter: a process that
// exists and does nothing.
PROCESS_INFORMATION suspendedChild() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring cmd = std::wstring(dir, n) + L"\\cmd.exe";
  std::wstring line = L"\"" + cmd + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                 nullptr, nullptr, &si, &pi);
  return pi;
}

}  // namespace

otherProcess::otherProcess() {
  PROCESS_INFORMATION pi = suspendedChild();
  CloseHandle(pi.hThread);
  pid_ = pi.dwProcessId;
  handle_ = pi.hProcess;
}

otherProcess::~otherProcess() {
  if (!handle_) return;
  TerminateProcess(handle_, 0);
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
}

std::string otherProcess::pid() const { return std::to_string(pid_); }

std::string goneProcessPid() {
  PROCESS_INFORMATION pi = suspendedChild();
  CloseHandle(pi.hThread);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  return std::to_string(pi.dwProcessId);
}

// Windows keeps its own access lists; the permission bits only mark files
// read-only.
bool privateModesApply() { return false; }

}  // namespace tovc::appui
