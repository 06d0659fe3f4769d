// The program's connection to the terminal it was started from, and its
// command line as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace tovc {

// Makes the standard streams reach the terminal or pipes the program was
// started with, writing UTF-8.
void attachTerminal();

// The command line as UTF-8; the first item is the program's own path.
std::vector<std::string> programArgs(int argc, char** argv);

}  // namespace tovc
