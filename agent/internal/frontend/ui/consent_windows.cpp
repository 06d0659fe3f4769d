/*
 * Builds and runs the consent dialog for one consent::Request. create() lays out a heading, one
 * pre-checked box per requested permission, a warning and the Decline and Allow buttons, then
 * disables the main window; Decline is the default button and takes the focus. proc sends Close,
 * Escape, Enter and Decline to answer(false), and Allow to answer(true). answer() builds the
 * granted list, re-enables the main window, destroys the dialog and pushes the answer to the
 * result queue. It also takes this object out of the Window, so the object is freed when answer()
 * returns.
 */
#include "frontend/ui/consent_windows.h"

#include <algorithm>
#include <cctype>

#include "frontend/ui/ui.h"
#include "frontend/ui/win32_windows.h"

namespace tovc::ui {

namespace {

constexpr int kAllow = 107;
constexpr int kDecline = 108;
constexpr int kFirstBox = 200;

// Lower-cases through unsigned char, so that bytes above 127 don't reach tolower as negative
// values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A permission with no entry in consent::Describe is shown by its own name.
std::string describe(const std::string& perm) {
  auto it = consent::Describe.find(perm);
  return it == consent::Describe.end() ? perm : it->second;
}

}  // namespace

consentWindow::~consentWindow() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

bool consentWindow::create() {
  const double s = w_.scale_;
  auto px = [&](double v) { return w_.px(v); };
  const int n = static_cast<int>(req_.Perms.size());
  const int pad = px(18);
  const int cw = px(520) - 2 * pad - px(16);
  const int width = px(520);
  // The height grows by 34 per permission over a base of 250: three permissions give 352 at scale
  // 1 and 704 at scale 2.
  const int height = static_cast<int>((34.0 * n + 250) * s);
  RECT wa = workArea();
  hwnd_ =
      createWindow(WS_EX_APPWINDOW | WS_EX_TOPMOST, L"TOVConnectConsent",
                   "Mirra Connect — allow Tovrin to connect?", WS_CAPTION, (wa.left + wa.right - width) / 2,
                   (wa.top + wa.bottom - height) / 2, width, height, nullptr, 0, this);
  if (!hwnd_) return false;

  auto label = [&](const std::string& text, int x, int y, int w, int h, HFONT font) {
    setFont(createWindow(0, L"STATIC", text, WS_CHILD | WS_VISIBLE, x, y, w, h, hwnd_, 0), font);
  };
  std::string heading = req_.Resume ? "Reconnect to " + req_.TechName + " from Tovrin?"
                                    : req_.TechName + " from Tovrin wants to connect";
  if (!req_.JobRef.empty()) heading += " (job " + req_.JobRef + ")";
  label(heading, pad, pad, cw, px(48), w_.big_);
  std::string sub = "Choose what they can do. You can end the session at any time.";
  if (req_.Elevated) sub = "Mirra Connect is now running as administrator. " + sub;
  label(sub, pad, pad + px(52), cw, px(40), w_.font_);

  int y = pad + px(52) + px(44);
  for (int i = 0; i < n; ++i) {
    const std::string& perm = req_.Perms[i];
    HWND box =
        createWindow(0, L"BUTTON", describe(perm), WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, pad,
                     y, cw, px(28), hwnd_, kFirstBox + i);
    setFont(box, w_.font_);
    setChecked(box, true);
    // The "view" permission is always granted: its box stays checked and can't be cleared.
    if (perm == "view") enable(box, false);
    // boxes_ maps each box back to its permission for answer().
    boxes_[box] = perm;
    y += px(32);
  }
  label(
      "Only allow this if you are talking to Tovrin right now. If anyone else asked you to run this, click "
      "Decline.",
      pad, y + px(8), cw, px(44), w_.font_);
  HWND decline = createWindow(0, L"BUTTON", "Decline", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP,
                              pad + cw - 2 * px(150) - px(12), y + px(52), px(150), px(38), hwnd_, kDecline);
  HWND allow = createWindow(0, L"BUTTON", "Allow", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP,
                            pad + cw - px(150), y + px(52), px(150), px(38), hwnd_, kAllow);
  setFont(decline, w_.bold_);
  setFont(allow, w_.bold_);

  // Disabling the main window makes this window modal over it; answer() enables it again.
  enable(w_.hwnd_, false);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(decline);
  return true;
}

void consentWindow::answer(bool allow) {
  // done_ stops a second click, or a close during teardown, from delivering another answer.
  if (done_) return;
  done_ = true;
  consent::Answer a{allow, {}};
  if (allow) {
    // Walking req_.Perms keeps the requested order, taking only checked boxes plus "view".
    for (const auto& perm : req_.Perms) {
      for (const auto& [box, p] : boxes_) {
        if (p == perm && (p == "view" || checked(box))) a.Perms.push_back(p);
      }
    }
    // "view" is added even when the request didn't contain it.
    if (std::find(a.Perms.begin(), a.Perms.end(), "view") == a.Perms.end()) a.Perms.push_back("view");
  }
  Window& w = w_;
  auto res = res_;
  // Ends this object when the function returns.
  std::unique_ptr<consentWindow> self = std::move(w.consentW_);
  enable(w.hwnd_, true);
  DestroyWindow(hwnd_);
  // Cleared so that the destructor doesn't destroy the window a second time.
  hwnd_ = nullptr;
  if (allow) {
    std::string list;
    for (const auto& p : a.Perms) list += (list.empty() ? "" : ", ") + lower(describe(p));
    setText(w.status_, "Allowed: " + list + ".");
  }
  // res is the one-slot queue that Window::Ask is waiting on.
  res->TryPush(std::move(a));
}

LRESULT CALLBACK consentWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Stores the creation parameter, which is the consentWindow passed to createWindow, so that
  // later messages can find their object.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<consentWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before create() has set hwnd_, or after answer() has cleared it, go to
  // the default procedure.
  if (!self || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_CLOSE) {
    self->answer(false);
    return 0;
  }
  if (msg == WM_COMMAND) {
    int id = LOWORD(wp);
    // IDOK and IDCANCEL, which come from Enter and Escape through the dialog keys, both decline.
    if (id == IDOK || id == IDCANCEL || id == kDecline) {
      self->answer(false);
      return 0;
    }
    if (id == kAllow) {
      self->answer(true);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace tovc::ui
