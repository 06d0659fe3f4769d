// The agent's page: markup, style sheet, script and logo, embedded in the
// program.
#pragma once

#include <string>

namespace tovc::appui {

std::string Page();

}  // namespace tovc::appui
