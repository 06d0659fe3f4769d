#include <iostream>
#include <string>
#include <vector>

#include "entry.h"
#include "grant/grant.h"

int main(int argc, char** argv) {
  return tovc::run(std::vector<std::string>(argv, argv + argc), tovc::grant::TrustedKeys(),
                   {std::cin, std::cout, std::cerr});
}
