// The console's control handler behind watchInterrupts on Windows.
#pragma once

#include <windows.h>

namespace tovc {

// Called by the system on a thread of its own for each console notification
// while a watch is installed. After a close, log-off or shut-down it returns
// only once the watch has ended (or after 4.5 s), since the system ends the
// process when it returns.
BOOL WINAPI consoleEvent(DWORD type);

// The class of the hidden window through which a watch hears of log-off and
// shut-down: a process that has loaded user32 gets no console notification
// for them, only WM_ENDSESSION on its top-level windows.
inline constexpr const wchar_t* endSessionWindowClass = L"TOVConnectEndSession";

}  // namespace tovc
