// The steps behind power.h, over the system calls that tests replace.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovc::power {

// What the operations do to the system beyond the registry.
struct System {
  std::function<bool()> elevated;
  // Runs a console program of the System32 folder without a window, waiting
  // for its end; an error when it can't start or ends with a non-zero status.
  std::function<base::Status(const std::string& name, const std::vector<std::string>& args)> hidden;
  std::function<base::Result<std::wstring>()> exePath;
  // ShellExecuteW's result for the verb "runas".
  std::function<std::intptr_t(const std::wstring& file, const std::wstring& params)> runAs;
};
const System& realSystem();

extern const wchar_t* const kRunOnceKey;
extern const wchar_t* const kRunOnceValue;
extern const char* const kRestartComment;

// The text in double quotes, each double quote inside preceded by a backslash.
std::wstring quoteArg(std::wstring_view s);
// A resume ticket: 43 characters of A–Z, a–z, 0–9, "-" and "_".
bool validTicket(std::string_view ticket);

base::Status setRunOnce(HKEY root, const std::wstring& line);
void clearRunOnce(HKEY root);

base::Status prepareResume(const System& sys, const std::string& ticket, const std::string& mode);
void cancelResume(const System& sys, const std::string& mode);
base::Status restart(const System& sys);
base::Status leaveSafeMode(const System& sys);
base::Status relaunchElevated(const System& sys, const std::string& ticket);

}  // namespace tovc::power
