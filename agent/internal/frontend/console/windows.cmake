# mingw's time.h offers the thread-safe localtime_r only when asked.
target_compile_definitions(tovc_console PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

tovc_test(interrupts_windows_test LABELS app wine SOURCES interrupts_windows_test.cpp interrupts_windows.cpp
  TIMEOUT 60)
