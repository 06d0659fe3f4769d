// Linux has no native window of its own: without the web view the agent
// runs in the console.
#include <iostream>

#include "console.h"
#include "gui.h"

namespace tovc {

int withoutWebView(session::Config cfg, bool, const std::string&) { return runConsole(std::move(cfg)); }

void messageBoxFatal(const std::string& msg) { std::cerr << msg << "\n"; }

}  // namespace tovc
