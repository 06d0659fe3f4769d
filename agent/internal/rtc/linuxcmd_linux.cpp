/*
 * std::system runs the command through the shell, with its error output sent to /dev/null.
 */
#include <cstdlib>

#include "rtc/linuxcmd.h"

namespace tovc::rtc::testing {

bool RunLinux(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

}  // namespace tovc::rtc::testing
