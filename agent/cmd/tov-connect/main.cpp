#include <iostream>
#include <string>
#include <vector>

#include "entry.h"
#include "grant/grant.h"
#include "gui.h"
#include "terminal.h"

int main(int argc, char** argv) {
  tovc::attachTerminal();
  tovc::gui = tovc::runGUI;
  tovc::guiFatal = tovc::messageBoxFatal;
  return tovc::run(tovc::programArgs(argc, argv), tovc::grant::TrustedKeys(),
                   {std::cin, std::cout, std::cerr});
}
