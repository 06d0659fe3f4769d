// Windows test support: starts a program of the Linux side of Wine, which
// gives no usable handle to it (no pipes, no exit code); callers learn its
// end through a connection or a file.
#pragma once

#include <string>

namespace tovc::rtc::testing {

// `path` is the program's Windows path (Z:\...); `cmdline` starts with the
// program's name.
bool StartLinuxProgram(const wchar_t* path, const std::string& cmdline);

}  // namespace tovc::rtc::testing
