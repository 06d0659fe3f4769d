/*
 * Builds the read-only licence window: a scrolling edit control above a default Close button,
 * sized by the display scale and centred in the work area. openAbout brings an already open window
 * forward instead of making a second one. aboutProc destroys the window on the Close button, on
 * Escape or on the close box. The caller keeps the returned handle and passes it back as `open` on
 * the next call.
 */
#include "frontend/ui/about_windows.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "frontend/ui/win32_windows.h"
#include "notices/notices.h"

namespace tovc::ui {

namespace {

constexpr int kText = 200;

// An edit control breaks lines only at CR LF.
std::string withCrLf(std::string_view text) {
  std::string out;
  // text.size() / 32 is only a guess at the number of line breaks; the string grows past it if
  // there are more.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

LRESULT CALLBACK aboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Close and Escape (through the dialog keys) arrive as IDCANCEL.
  if ((msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) || msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND openAbout(HWND owner, HWND open, double scale, HFONT font) {
  // A handle whose window is already gone fails IsWindow, so a new window is made.
  if (open && IsWindow(open)) {
    SetForegroundWindow(open);
    return open;
  }
  auto px = [scale](double v) { return static_cast<int>(v * scale); };
  RECT wa = workArea();
  // Each side is capped by the work area: at scale 2 on a work area 1080 high, the height of 560
  // becomes 1120 and is cut to 1080.
  const int w = std::min<int>(px(600), wa.right - wa.left), h = std::min<int>(px(560), wa.bottom - wa.top);
  HWND about = createWindow(0, kAboutClass, "About and licences \u2014 Mirra Connect",
                            WS_CAPTION | WS_SYSMENU, wa.left + (wa.right - wa.left - w) / 2,
                            wa.top + (wa.bottom - wa.top - h) / 2, w, h, owner, 0);
  if (!about) return nullptr;
  RECT client;
  GetClientRect(about, &client);
  // c is the margin, and bh and bw are the Close button's height and width; the text box takes the
  // client height less three margins and the button.
  const int c = px(12), bh = px(30), bw = px(100);
  HWND text = createWindow(WS_EX_CLIENTEDGE, L"EDIT", "",
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY, c, c,
                           client.right - 2 * c, client.bottom - 3 * c - bh, about, kText);
  setFont(text, font);
  // EM_SETLIMITTEXT with 0 lifts the limit, so long notice lists are not cut off.
  SendMessageW(text, EM_SETLIMITTEXT, 0, 0);  // beyond the 32 K characters an edit control takes at first
  std::string_view notices = notices::Text();
  setText(text, notices.empty() ? "This build carries no list of third-party software." : withCrLf(notices));
  HWND close = createWindow(0, L"BUTTON", "Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                            client.right - c - bw, client.bottom - c - bh, bw, bh, about, IDCANCEL);
  setFont(close, font);
  ShowWindow(about, SW_SHOW);
  SetForegroundWindow(about);
  SetFocus(close);
  return about;
}

}  // namespace tovc::ui
