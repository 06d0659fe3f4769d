// Test support: Linux's own commands (tc, iptables) on the test's loopback;
// the tests that use them run as root in a network namespace of their own,
// under Wine too.
#pragma once

#include <string>

namespace tovc::rtc::testing {

// Runs the Linux shell command `command` (the test's own text, without
// double quotes); true when it exits with 0. Its error output is dropped.
bool RunLinux(const std::string& command);

}  // namespace tovc::rtc::testing
