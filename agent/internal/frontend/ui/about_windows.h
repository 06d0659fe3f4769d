// The "About and licences" window of the native front end: the third-party
// notices the program carries, read-only and scrollable.
#pragma once

#include <windows.h>

namespace tovc::ui {

inline constexpr const wchar_t* kAboutClass = L"TOVConnectAbout";

// The window class's procedure (registered with the main window's).
LRESULT CALLBACK aboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Opens the window beside `owner` on the calling (UI) thread, or brings the
// one already open forward; returns it.
HWND openAbout(HWND owner, HWND open, double scale, HFONT font);

}  // namespace tovc::ui
