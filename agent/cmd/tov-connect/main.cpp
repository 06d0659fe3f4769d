#include <iostream>
#include <string>
#include <vector>

#include "console_attach.h"
#include "entry.h"
#include "frontend/window/gui.h"
#include "grant/grant.h"

int main(int argc, char** argv) {
  tovc::attachConsole();
  tovc::gui = tovc::runGUI;
  tovc::guiFatal = tovc::messageBoxFatal;
  return tovc::run(tovc::programArgs(argc, argv), tovc::grant::TrustedKeys(),
                   {std::cin, std::cout, std::cerr});
}
