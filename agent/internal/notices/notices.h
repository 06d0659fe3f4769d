// The third-party notices the program carries: every component built into
// it with its version, licence and licence text (UTF-8), made at build time
// by scripts/notices.py.
#pragma once

#include <string_view>

namespace tovc::notices {

// The whole text; empty in a Windows program linked without the notices'
// resource (see tovc_with_notices).
std::string_view Text();

}  // namespace tovc::notices
