// Start-up's display-scaling step on Windows.
#pragma once

namespace tovc {

// Makes the process per-monitor DPI aware where the system can, else system
// DPI aware; results are ignored. Runs during start-up, before main.
void makeDpiAware();

}  // namespace tovc
