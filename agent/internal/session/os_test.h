// What the session tests ask of the platform (os_<os>_test.cpp): the
// process's thread count, and for the command window a shell, a line that
// makes it print a process id and then run a program that never reads its
// input, and whether that process tree has ended.
#pragma once

#include <cstdint>
#include <string>

#include "control/interfaces.h"

namespace tovc::session::testing {

std::int64_t threadCount();

control::ShellFactory testShell();
// A line for the shell: prints "<pid>" or "pid <pid>", then sleeps.
std::string sleepCommand();
// The process id that sleepCommand printed; 0 until its line is complete.
std::int64_t pidIn(const std::string& output);
// Waits (a few seconds at most) until the process and what it started are
// gone.
bool treeGone(std::int64_t pid);

}  // namespace tovc::session::testing
