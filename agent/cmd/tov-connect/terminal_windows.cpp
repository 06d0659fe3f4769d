// Windows: the program is a window program, so it gets no console of its
// own. Started from a console window it writes to that window; started with
// pipes it keeps them. Its command line is read in UTF-16.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>

#include "terminal.h"
#include "ui/win32_windows.h"

namespace tovc {

namespace {

bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// One standard stream: whether the parent handed it over (a pipe, a file or
// its console), and how to reach the console otherwise.
struct stream {
  DWORD which;
  const char* device;
  const char* mode;
  FILE* file;
  bool given;
};

}  // namespace

void attachTerminal() {
  stream streams[] = {{STD_OUTPUT_HANDLE, "CONOUT$", "w", stdout, usable(STD_OUTPUT_HANDLE)},
                      {STD_ERROR_HANDLE, "CONOUT$", "w", stderr, usable(STD_ERROR_HANDLE)},
                      {STD_INPUT_HANDLE, "CONIN$", "r", stdin, usable(STD_INPUT_HANDLE)}};
  bool allGiven = true;
  for (const auto& s : streams) allGiven = allGiven && s.given;
  if (!allGiven && AttachConsole(ATTACH_PARENT_PROCESS)) {
    for (const auto& s : streams)
      if (!s.given && std::freopen(s.device, s.mode, s.file)) std::setvbuf(s.file, nullptr, _IONBF, 0);
    SetConsoleCP(CP_UTF8);
  }
  // Our text is UTF-8; a console shows it right only when told so. Pipes
  // carry the bytes as they are.
  SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> programArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 0; wide && i < n; ++i) args.push_back(ui::narrow(wide[i]));
  if (wide) LocalFree(wide);
  // The file name, not what was typed: a ticket may be in it.
  wchar_t self[MAX_PATH * 4];
  DWORD len = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  if (len > 0 && len < std::size(self)) {
    if (args.empty()) args.emplace_back();
    args[0] = ui::narrow({self, len});
  }
  return args;
}

}  // namespace tovc
