// Per-monitor display scaling for the whole process, before any window,
// capture or coordinate work. The newer call is looked up by name so that
// systems without it fall back to system-wide awareness.
#include "dpi_windows.h"

#include <windows.h>

namespace tovc {

void makeDpiAware() {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!user32) return;
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  using SetAwareFn = BOOL(WINAPI*)();
  if (auto setContext = reinterpret_cast<SetContextFn>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    setContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
  } else if (auto setAware = reinterpret_cast<SetAwareFn>(
                 reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")))) {
    setAware();
  }
}

}  // namespace tovc
