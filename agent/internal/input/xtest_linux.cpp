// The X11 injector: synthetic input through the XTEST extension.
//
// Threads: the injector owns one Display connection, used only under xmu_;
// the held-key and held-button sets have their own lock, never held while
// talking to the server. Every request is followed by XSync, so an event has
// reached the server when a call returns.
//
// Keys are sent by key code: PC scan code → Linux evdev code → X key code
// (evdev + 8), which holds on every evdev-based server (Xorg, Xvfb,
// Xwayland). Text is sent as the keys that produce each character on the
// current layout; a character without such a key is typed through a spare
// key code, mapped to it for the duration of the call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "input/input.h"
#include "input/keymap_linux.h"

// X headers last: Xlib defines Status as a macro, which base::Status must not meet.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "capture/xerror_linux.h"
#undef Status

namespace tovc::input {

namespace {

constexpr int kEvdevEnter = 28;
constexpr int kEvdevTab = 15;
constexpr int kWheelNotch = 120;
constexpr int kWheelMax = 1200;
// How long a spare key code keeps its temporary character after the last key
// event, so that the receiving application reads the event with that mapping.
constexpr auto kSpareHold = std::chrono::milliseconds(100);

// X buttons of buttons 0..4: left, middle, right, back, forward.
constexpr unsigned kXButtons[] = {1, 2, 3, 8, 9};

base::Status blocked(Display* dpy, int code) {
  char text[256] = "";
  XGetErrorText(dpy, code, text, sizeof text);
  return base::Fail(std::string("input blocked: ") + text);
}

// Waits for the server to process everything sent and reports an X error
// that it raised on the way.
base::Status sync(Display* dpy) {
  XSync(dpy, False);
  if (int code = capture::LastXError(); code != 0) {
    capture::LastXError() = 0;
    return blocked(dpy, code);
  }
  return {};
}

// Types one text: the key events for its characters and the spare key codes
// it maps. Finish restores every spare mapping it made.
class Typist {
 public:
  explicit Typist(Display* dpy) : dpy_(dpy) {
    XkbStateRec st{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &st) == 0) {
      group_ = st.group;
      capsLocked_ = (st.locked_mods & LockMask) != 0;
    }
    shift_ = XKeysymToKeycode(dpy_, XK_Shift_L);
  }

  void Type(char32_t c) {
    if (c == U'\n') return tap(kEvdevEnter + kEvdevToXKeycode, false);
    if (c == U'\t') return tap(kEvdevTab + kEvdevToXKeycode, false);
    const KeySym ks = KeysymFor(c);
    if (KeyCode kc = XKeysymToKeycode(dpy_, ks); kc != 0) {
      const bool flip = capsFlips(kc);
      if (XkbKeycodeToKeysym(dpy_, kc, group_, 0) == ks) return tap(kc, flip);
      if (shift_ != 0 && XkbKeycodeToKeysym(dpy_, kc, group_, 1) == ks) return tap(kc, !flip);
    }
    if (KeyCode kc = spareFor(ks); kc != 0) tap(kc, false);
  }

  base::Status Finish() {
    auto st = restoreSpares();
    if (!ok_) return base::Fail("input blocked: XTEST request failed");
    if (missed_) return base::Fail("input blocked: no free key code for a character");
    return st;
  }

 private:
  // With Caps Lock on, a letter key gives the other case unless Shift is held.
  bool capsFlips(KeyCode kc) {
    if (!capsLocked_) return false;
    const KeySym lower = XkbKeycodeToKeysym(dpy_, kc, group_, 0);
    const KeySym upper = XkbKeycodeToKeysym(dpy_, kc, group_, 1);
    KeySym l = 0, u = 0;
    XConvertCase(lower, &l, &u);
    return l == lower && u == upper && l != u;
  }

  void tap(KeyCode kc, bool shifted) {
    if (shifted) ok_ &= XTestFakeKeyEvent(dpy_, shift_, True, CurrentTime) != 0;
    ok_ &= XTestFakeKeyEvent(dpy_, kc, True, CurrentTime) != 0;
    ok_ &= XTestFakeKeyEvent(dpy_, kc, False, CurrentTime) != 0;
    if (shifted) ok_ &= XTestFakeKeyEvent(dpy_, shift_, False, CurrentTime) != 0;
  }

  // The spare key code carrying `ks`, mapping one if needed; 0 if none is free.
  KeyCode spareFor(KeySym ks) {
    if (auto it = mapped_.find(ks); it != mapped_.end()) return it->second;
    if (!spares_) spares_ = freeKeyCodes();
    if (spares_->empty() && !mapped_.empty()) {
      (void)restoreSpares();  // all taken by this text: reuse them
      spares_ = freeKeyCodes();
    }
    if (spares_->empty()) {
      missed_ = true;
      return 0;
    }
    const KeyCode kc = spares_->back();
    spares_->pop_back();
    KeySym both[2] = {ks, ks};
    XChangeKeyboardMapping(dpy_, kc, 2, both, 1);
    XSync(dpy_, False);
    mapped_[ks] = kc;
    return kc;
  }

  std::vector<KeyCode> freeKeyCodes() {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(dpy_, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(dpy_, KeyCode(lo), hi - lo + 1, &per);
    std::vector<KeyCode> out;
    if (!map) return out;
    for (int kc = lo; kc <= hi; ++kc) {
      const KeySym* syms = map + std::ptrdiff_t(kc - lo) * per;
      if (std::all_of(syms, syms + per, [](KeySym s) { return s == NoSymbol; })) out.push_back(KeyCode(kc));
    }
    XFree(map);
    return out;
  }

  base::Status restoreSpares() {
    auto st = sync(dpy_);
    if (mapped_.empty()) return st;
    std::this_thread::sleep_for(kSpareHold);
    for (const auto& [ks, kc] : mapped_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(dpy_, kc, 2, none, 1);
    }
    mapped_.clear();
    auto restored = sync(dpy_);
    return st ? restored : st;
  }

  Display* dpy_;
  int group_ = 0;
  bool capsLocked_ = false;
  KeyCode shift_ = 0;
  std::optional<std::vector<KeyCode>> spares_;
  std::map<KeySym, KeyCode> mapped_;
  bool ok_ = true;
  bool missed_ = false;
};

class XTest final : public Injector {
 public:
  explicit XTest(Display* dpy) : dpy_(dpy) {}
  ~XTest() override { XCloseDisplay(dpy_); }
  XTest(const XTest&) = delete;
  XTest& operator=(const XTest&) = delete;

  base::Status Button(int button, bool down) override {
    if (button < 0 || button > 4) return base::Fail("unknown button");
    {
      std::lock_guard lock(mu_);
      if (down) {
        buttons_.insert(button);
      } else {
        buttons_.erase(button);
      }
    }
    std::lock_guard lx(xmu_);
    return sendButton(kXButtons[button], down);
  }

  base::Status Key(const std::string& code, bool down) override {
    const auto& table = ScanCodes();
    auto it = table.find(code);
    if (it == table.end()) return base::Fail("unknown key");
    const auto evdev = EvdevCode(it->second);
    if (!evdev) return base::Fail("unknown key");
    {
      std::lock_guard lock(mu_);
      if (down) {
        keys_.insert(code);
      } else {
        keys_.erase(code);
      }
    }
    std::lock_guard lx(xmu_);
    return sendKey(KeyCode(*evdev + kEvdevToXKeycode), down);
  }

  base::Status Move(Rect r, double fx, double fy) override {
    fx = std::isnan(fx) ? 0 : std::clamp(fx, 0.0, 1.0);
    fy = std::isnan(fy) ? 0 : std::clamp(fy, 0.0, 1.0);
    std::lock_guard lx(xmu_);
    const int scr = DefaultScreen(dpy_);
    if (DisplayWidth(dpy_, scr) < 2 || DisplayHeight(dpy_, scr) < 2) return base::Fail("no screen");
    const int x = r.X + int(std::trunc(fx * std::max(r.W - 1, 0)));
    const int y = r.Y + int(std::trunc(fy * std::max(r.H - 1, 0)));
    if (!XTestFakeMotionEvent(dpy_, scr, x, y, CurrentTime))
      return base::Fail("input blocked: XTEST request failed");
    return sync(dpy_);
  }

  void ReleaseAll() override {
    std::set<std::string> keys;
    std::set<int> buttons;
    {
      std::lock_guard lock(mu_);
      keys.swap(keys_);
      buttons.swap(buttons_);
    }
    for (const auto& k : keys) (void)Key(k, false);
    for (int b : buttons) (void)Button(b, false);
    std::lock_guard lock(mu_);
    keys_.clear();
    buttons_.clear();
  }

  base::Status Text(const std::string& text) override {
    const std::string clean = CleanText(text);
    std::lock_guard lx(xmu_);
    followKeymap();
    Typist typist(dpy_);
    base::ForEachCodePoint(clean, [&](char32_t c) { typist.Type(c); });
    return typist.Finish();
  }

  base::Status Wheel(int dx, int dy) override {
    std::lock_guard lx(xmu_);
    // Whole notches become clicks of the X wheel buttons; the rest waits for
    // the next call, so that fine-grained scrolling adds up.
    const bool vertical = notches(wheelY_, dy, 5, 4);
    const bool horizontal = notches(wheelX_, dx, 7, 6);
    if (!vertical || !horizontal) return base::Fail("input blocked: XTEST request failed");
    return sync(dpy_);
  }

 private:
  // The only events this connection gets are keyboard-mapping changes (the
  // customer's layout, our own spare key codes); reading them lets Xlib
  // refresh its copy of the keymap, and keeps them from piling up.
  void followKeymap() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    }
  }

  bool notches(int& rest, int delta, int forward, int backward) {
    if (delta == 0) return true;
    rest += std::clamp(delta, -kWheelMax, kWheelMax);
    const int n = rest / kWheelNotch;
    rest -= n * kWheelNotch;
    bool ok = true;
    for (int i = 0; i < std::abs(n); ++i) {
      const unsigned b = n > 0 ? forward : backward;
      ok &= XTestFakeButtonEvent(dpy_, b, True, CurrentTime) != 0;
      ok &= XTestFakeButtonEvent(dpy_, b, False, CurrentTime) != 0;
    }
    return ok;
  }

  base::Status sendButton(unsigned xbutton, bool down) {
    if (!XTestFakeButtonEvent(dpy_, xbutton, down, CurrentTime)) {
      return base::Fail("input blocked: XTEST request failed");
    }
    return sync(dpy_);
  }

  base::Status sendKey(KeyCode kc, bool down) {
    if (!XTestFakeKeyEvent(dpy_, kc, down, CurrentTime))
      return base::Fail("input blocked: XTEST request failed");
    return sync(dpy_);
  }

  std::mutex xmu_;
  Display* dpy_;                 // owned; used only under xmu_
  int wheelX_ = 0, wheelY_ = 0;  // wheel units short of a notch; under xmu_
  std::mutex mu_;
  std::set<std::string> keys_;
  std::set<int> buttons_;
};

}  // namespace

std::shared_ptr<Injector> NewNative() {
  Display* dpy = capture::OpenXDisplay();
  if (!dpy) return nullptr;
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_shared<XTest>(dpy);
}

}  // namespace tovc::input
