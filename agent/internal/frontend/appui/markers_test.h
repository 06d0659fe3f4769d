// Processes for the crash-guard tests, made by each platform's own means.
#pragma once

#include <string>

namespace tovc::appui {

// A child process that lives as long as this object.
class otherProcess {
 public:
  otherProcess();
  ~otherProcess();
  otherProcess(const otherProcess&) = delete;
  otherProcess& operator=(const otherProcess&) = delete;
  std::string pid() const;

 private:
  long long pid_ = 0;
  void* handle_ = nullptr;
};

// The id of a process that has just ended.
std::string goneProcessPid();

// Whether files and folders carry owner-only permission bits here.
bool privateModesApply();

}  // namespace tovc::appui
