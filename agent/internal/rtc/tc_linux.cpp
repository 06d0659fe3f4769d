#include <cstdlib>

#include "rtc/tc.h"

namespace tovc::rtc::testing {

bool RunTc(const std::string& args) { return std::system(("tc " + args + " 2>/dev/null").c_str()) == 0; }

}  // namespace tovc::rtc::testing
