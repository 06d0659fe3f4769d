// The console's control handler behind watchInterrupts on Windows.
#pragma once

#include <windows.h>

namespace tovc {

// Called by the system on a thread of its own for each console notification
// while a watch is installed. After a close, log-off or shut-down it returns
// only once the watch has ended (or after 4.5 s), since the system ends the
// process when it returns.
BOOL WINAPI consoleEvent(DWORD type);

}  // namespace tovc
