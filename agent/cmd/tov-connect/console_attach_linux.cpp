// Linux: the standard streams already reach the terminal, in UTF-8.
#include "console_attach.h"

namespace tovc {

void attachConsole() {}

std::vector<std::string> programArgs(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace tovc
