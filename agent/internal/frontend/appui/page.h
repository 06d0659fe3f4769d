// The customer's window page: markup, style sheet, script and logo, embedded
// in the program at build time and put together into one self-contained
// HTML text that loads nothing from outside.
#pragma once

#include <string>

namespace tovc::appui {

// The whole page: the markup with its first "/*CSS*/" replaced by the style
// sheet, its first "/*JS*/" by the script and its first "{{LOGO}}" by the
// logo as a data: URL. Safe to call from any thread.
std::string Page();

}  // namespace tovc::appui
