#include <iostream>
#include <string>
#include <vector>

#include "entry.h"
#include "grant/grant.h"
#include "gui.h"

int main(int argc, char** argv) {
  tovc::gui = tovc::runGUI;
  tovc::guiFatal = tovc::messageBoxFatal;
  return tovc::run(std::vector<std::string>(argv, argv + argc), tovc::grant::TrustedKeys(),
                   {std::cin, std::cout, std::cerr});
}
