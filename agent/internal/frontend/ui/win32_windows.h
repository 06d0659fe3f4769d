// Small window functions of the native front end.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tovc::ui {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view w);

RECT workArea();
void topmost(HWND hwnd, bool on);
void enable(HWND hwnd, bool on);
void setFont(HWND hwnd, HFONT font);
void setChecked(HWND box, bool on);
bool checked(HWND box);
void setText(HWND hwnd, const std::string& text);
std::string getText(HWND hwnd);
void show(HWND hwnd, bool on);
// Appends at the end of an edit control, without undo.
void appendText(HWND edit, const std::string& text);
HWND createWindow(DWORD exStyle, const wchar_t* cls, const std::string& text, DWORD style, int x, int y,
                  int w, int h, HWND parent, int id, void* param = nullptr);
// MessageBoxW, always topmost and brought to the foreground.
int messageBox(HWND owner, const std::string& text, const std::string& title, UINT flags);
// Local time as "HH:MM".
std::string timeStamp();

}  // namespace tovc::ui
