// Test support: Linux's traffic control on the test's loopback (the tests
// that use it run as root in a network namespace of their own; under Wine
// too, as Linux's own tc).
#pragma once

#include <string>

namespace tovc::rtc::testing {

// Runs `tc <args>`; true when it exits with 0. `args` is the test's own
// text, not quoted for a shell.
bool RunTc(const std::string& args);

}  // namespace tovc::rtc::testing
