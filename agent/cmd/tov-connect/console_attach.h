// Attaching the program to the console it was started from (a console
// window or a Linux terminal), and its command line as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace tovc {

// Makes the standard streams reach the console or pipes the program was
// started with, writing UTF-8.
void attachConsole();

// The command line as UTF-8; the first item is the program's own path.
std::vector<std::string> programArgs(int argc, char** argv);

}  // namespace tovc
