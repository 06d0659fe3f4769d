// Windows: the program is a window program, so it gets no console of its
// own. Started from a console window it writes to that window, in UTF-16 so
// that the text shows right whatever the console's code page; started with
// pipes it keeps them and writes UTF-8. Its command line is read in UTF-16.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "console_attach.h"
#include "frontend/ui/win32_windows.h"

namespace tovc {

namespace {

bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Length of the longest prefix of `s` that ends on a whole UTF-8 sequence.
size_t wholeSequences(const std::string& s) {
  size_t lead = s.size();
  for (size_t back = 0; back < 4 && lead > 0; ++back) {
    auto byte = static_cast<unsigned char>(s[--lead]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    size_t need = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return s.size() - lead >= need ? s.size() : lead;
  }
  return s.size();
}

// An output stream buffer that writes UTF-8 text to a console as UTF-16.
class consoleBuf : public std::streambuf {
 public:
  explicit consoleBuf(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    size_t whole = wholeSequences(pending_);
    std::wstring text = ui::wide(std::string_view(pending_).substr(0, whole));
    DWORD written = 0;
    if (!text.empty())
      WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    pending_.erase(0, whole);
    return n;
  }

 private:
  HANDLE console_;
  std::string pending_;  // the start of a sequence whose rest is still to come
};

// Sends a C++ stream to `h` as UTF-16 when it is a console.
void writeAsUtf16(std::ostream& stream, HANDLE h) {
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return;
  static std::vector<std::unique_ptr<consoleBuf>> buffers;  // live as long as the streams
  buffers.push_back(std::make_unique<consoleBuf>(h));
  stream.flush();
  stream.rdbuf(buffers.back().get());
}

HANDLE consoleOutput() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void attachConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  const bool outGiven = usable(STD_OUTPUT_HANDLE), errGiven = usable(STD_ERROR_HANDLE),
             inGiven = usable(STD_INPUT_HANDLE);
  // The console's code pages are left alone: it is the parent's too.
  if (!(outGiven && errGiven && inGiven) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!outGiven) out = consoleOutput();
    if (!errGiven) err = consoleOutput();
    if (!inGiven) (void)std::freopen("CONIN$", "r", stdin);
  }
  writeAsUtf16(std::cout, out);
  writeAsUtf16(std::cerr, err);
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
