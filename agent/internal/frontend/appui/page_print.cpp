// Writes the assembled page to standard output, so that the browser tests
// open exactly the text that the program shows.
#include <cstdio>
#include <string>

#include "frontend/appui/page.h"

int main() {
  const std::string page = tovc::appui::Page();
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
