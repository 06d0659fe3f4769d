/*
 * Thin helpers over Win32 calls that take and return UTF-8 strings, converting to and from UTF-16
 * at each call through wide and narrow. The rest set window state, read and write control text,
 * create windows and show message boxes.
 */
#include "frontend/ui/win32_windows.h"

#include <ctime>
#include <vector>

#include "base/utf.h"

namespace tovc::ui {

std::wstring wide(std::string_view utf8) {
  // Each UTF-16 unit is copied straight into a wchar_t, which holds because wchar_t is 16 bits on
  // Windows.
  std::u16string s = base::ToUTF16(utf8);
  return std::wstring(s.begin(), s.end());
}

std::string narrow(std::wstring_view w) { return base::ToUTF8(std::u16string(w.begin(), w.end())); }

RECT workArea() {
  RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // r starts as the full primary screen; the work area leaves out the taskbar.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

void topmost(HWND hwnd, bool on) {
  // SWP_SHOWWINDOW also shows the window if it was hidden.
  SetWindowPos(hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
}

void enable(HWND hwnd, bool on) { EnableWindow(hwnd, on); }

void setFont(HWND hwnd, HFONT font) { SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

void setChecked(HWND box, bool on) { SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }

bool checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void setText(HWND hwnd, const std::string& text) { SetWindowTextW(hwnd, wide(text).c_str()); }

std::string getText(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::vector<wchar_t> buf(n + 1);
  // The buffer has room for the terminating null, and only the characters actually copied are
  // converted, since the length can overstate them.
  int got = GetWindowTextW(hwnd, buf.data(), n + 1);
  return narrow(std::wstring_view(buf.data(), got));
}

void show(HWND hwnd, bool on) { ShowWindow(hwnd, on ? SW_SHOW : SW_HIDE); }

void appendText(HWND edit, const std::string& text) {
  int end = GetWindowTextLengthW(edit);
  // An empty selection at the end makes the replacement an append; FALSE keeps it out of the undo
  // buffer.
  SendMessageW(edit, EM_SETSEL, end, end);
  std::wstring w = wide(text);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(w.c_str()));
}

HWND createWindow(DWORD exStyle, const wchar_t* cls, const std::string& text, DWORD style, int x, int y,
                  int w, int h, HWND parent, int id, void* param) {
  return CreateWindowExW(exStyle, cls, wide(text).c_str(), style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), param);
}

int messageBox(HWND owner, const std::string& text, const std::string& title, UINT flags) {
  // Every box is forced topmost and to the foreground, whatever flags the caller passes.
  return MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), flags | MB_TOPMOST | MB_SETFOREGROUND);
}

std::string timeStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_s(&tm, &t);
  // "HH:MM" needs 5 characters plus the null, so 8 bytes fit.
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

}  // namespace tovc::ui
