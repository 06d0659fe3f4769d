// Linux: the standard streams are already the terminal's, in UTF-8.
#include "terminal.h"

namespace tovc {

void attachTerminal() {}

std::vector<std::string> programArgs(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace tovc
