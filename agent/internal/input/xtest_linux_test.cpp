/*
 * Tests the Linux input injector against a live X server. Two tests need no server: one checks the
 * scan-code-to-evdev table and the other checks the character-to-keysym rule. The rest use the
 * XTestTest fixture, which pairs a NewNative injector with a Recorder: a full-screen, focused
 * window on a second connection whose reader thread logs every key and button event that reaches
 * it. Each test drives the injector, then compares the recorded events or the server's keyboard
 * map, pointer and key state with what it expects. The reader thread and the test thread share the
 * Recorder's connection, so every X call on it is made while holding xmu_.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"
#include "input/keymap_linux.h"

// X headers last: Xlib's macros (Status, None, Bool) must not meet other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "capture/xerror_linux.h"
#undef Status

namespace tovc::input {
namespace {

// Every named key must yield an evdev code that no other key uses. The table then pins a sample of
// codes, and the last two scans must yield none.
TEST(EvdevCode, EveryKeyHasItsOwnCode) {
  std::set<int> seen;
  for (const auto& [name, scan] : ScanCodes()) {
    auto code = EvdevCode(scan);
    ASSERT_TRUE(code) << name;
    EXPECT_TRUE(seen.insert(*code).second) << name;
  }
  const struct {
    const char* name;
    int evdev;
  } cases[] = {{"Escape", 1},        {"KeyA", 30},      {"Numpad4", 75},  {"ArrowLeft", 105},
               {"NumpadEnter", 96},  {"IntlRo", 89},    {"IntlYen", 124}, {"MetaLeft", 125},
               {"ContextMenu", 127}, {"AltRight", 100}, {"F12", 88},      {"PrintScreen", 99},
               {"ControlRight", 97}};
  for (const auto& c : cases) EXPECT_EQ(EvdevCode(ScanCodes().at(c.name)), c.evdev) << c.name;
  EXPECT_FALSE(EvdevCode(Scan{0x7F, false}));
  EXPECT_FALSE(EvdevCode(Scan{0x01, true}));
}

// Latin-1 code points are their own keysym, including 0xA0. Any other code point becomes 0x1000000
// plus the code point, so U+20AC gives 0x10020AC.
TEST(KeysymFor, Latin1ItselfOthersUnicodeKeysyms) {
  EXPECT_EQ(KeysymFor(U'a'), 0x61u);
  EXPECT_EQ(KeysymFor(U'é'), 0xE9u);
  EXPECT_EQ(KeysymFor(0xA0), 0xA0u);
  EXPECT_EQ(KeysymFor(U'€'), 0x10020ACu);
  EXPECT_EQ(KeysymFor(U'😀'), 0x101F600u);
}

// With DISPLAY unset the injector has no server to reach, so NewNative must return nullptr. The
// variable is put back afterwards so later tests can connect.
TEST(NewNative, NoDisplayNoInjector) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(NewNative(), nullptr);
  setenv("DISPLAY", display.c_str(), 1);
}

// A full-screen window of another X client that records what arrives.
class Recorder {
 public:
  // Equality is defaulted so a whole vector of recorded events can be compared in one EXPECT_EQ.
  struct Event {
    int type = 0;
    unsigned detail = 0;  // button, or key code
    KeySym sym = 0;       // for key presses: the keysym at the time of the event
    KeySym looked = 0;    // for key presses: what XLookupString makes of it (with Caps Lock)
    bool operator==(const Event&) const = default;
  };

  // override_redirect keeps a window manager from moving or decorating the window. The loop waits
  // for MapNotify because X refuses focus to an unmapped window. XSync makes sure the focus is set
  // before the reader thread starts pulling events.
  Recorder() {
    dpy_ = capture::OpenXDisplay();
    if (!dpy_) return;
    const int scr = DefaultScreen(dpy_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    win_ =
        XCreateWindow(dpy_, RootWindow(dpy_, scr), 0, 0, DisplayWidth(dpy_, scr), DisplayHeight(dpy_, scr), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(dpy_, win_);
    for (XEvent e; XWindowEvent(dpy_, win_, StructureNotifyMask, &e), e.type != MapNotify;) {
    }
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    reader_ = std::jthread([this](std::stop_token st) { read(st); });
  }
  // Resetting reader_ asks the jthread to stop and joins it before the display closes, so the
  // reader never uses a closed connection.
  ~Recorder() {
    reader_ = {};
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Waits until `n` events have arrived (at most 3 s), then takes them all.
  std::vector<Event> take(std::size_t n) {
    // The deadline keeps a missing event from hanging the test: after 3 s, take returns whatever
    // has arrived, so the comparison fails instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      {
        std::lock_guard lock(mu_);
        // std::exchange hands over every event queued so far, including any beyond n, and leaves
        // the list empty for the next take.
        if (events_.size() >= n || std::chrono::steady_clock::now() > until)
          return std::exchange(events_, {});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The keysyms of the key presses among `events`, modifiers left out.
  static std::vector<KeySym> typed(const std::vector<Event>& events) {
    std::vector<KeySym> out;
    for (const auto& e : events) {
      // The injector wraps capitals such as 'Z' and '!' in a Shift_L press, so those presses are
      // dropped here to leave only the typed characters.
      if (e.type == KeyPress && e.sym != XK_Shift_L) out.push_back(e.sym);
    }
    return out;
  }

  // Runs `fn(dpy)` on the recorder's connection.
  template <class Fn>
  auto with(Fn fn) {
    // Locking xmu_ keeps this call off the connection while the reader thread is using it.
    std::lock_guard lock(xmu_);
    return fn(dpy_);
  }

 private:
  // Holding xmu_ only while events are pending lets with() callers in between. The 2 ms sleep
  // keeps the idle loop from spinning.
  void read(std::stop_token st) {
    while (!st.stop_requested()) {
      std::unique_lock lx(xmu_);
      if (!XPending(dpy_)) {
        lx.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent e;
      XNextEvent(dpy_, &e);
      Event rec{e.type, 0, 0, 0};
      if (e.type == KeyPress || e.type == KeyRelease) {
        rec.detail = e.xkey.keycode;
        // Asked of the server now: a spare key code carries its character
        // only while the injector holds it.
        int per = 0;
        // per is the number of keysyms stored for each key code. Column 1 is used only when Shift
        // was held and the key has a shifted keysym; otherwise column 0 is used.
        KeySym* syms = XGetKeyboardMapping(dpy_, KeyCode(e.xkey.keycode), 1, &per);
        if (syms) {
          rec.sym = syms[(e.xkey.state & ShiftMask) && per > 1 && syms[1] != NoSymbol ? 1 : 0];
          XFree(syms);
        }
        char buf[16];
        // XLookupString applies the event's whole modifier state, Caps Lock included, so looked
        // shows the character an application would actually get.
        XLookupString(&e.xkey, buf, sizeof buf, &rec.looked, nullptr);
      } else if (e.type == ButtonPress || e.type == ButtonRelease) {
        rec.detail = e.xbutton.button;
      } else {
        // Any other event, such as MapNotify, is not recorded.
        continue;
      }
      std::lock_guard lock(mu_);
      events_.push_back(rec);
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::mutex xmu_;
  std::mutex mu_;
  std::vector<Event> events_;
  std::jthread reader_;
};

// SetUp stops the test when there is no display to record on or when no injector could be made.
class XTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rec_.ok()) << "no X display";
    inj_ = NewNative();
    ASSERT_NE(inj_, nullptr);
  }
  // Returns the pointer's position in root-window coordinates.
  std::pair<int, int> pointer() {
    return rec_.with([](Display* d) {
      Window r, c;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned m = 0;
      XQueryPointer(d, DefaultRootWindow(d), &r, &c, &x, &y, &wx, &wy, &m);
      return std::pair{x, y};
    });
  }
  Recorder rec_;
  std::shared_ptr<Injector> inj_;
};

TEST_F(XTestTest, MovesLandOnTheMonitorsPixels) {
  const struct {
    Rect r;
    double fx, fy;
    int x, y;
  } cases[] = {
      {{0, 0, 1920, 1080}, 0, 0, 0, 0},         {{0, 0, 1920, 1080}, 1, 1, 1919, 1079},
      {{0, 0, 1920, 1080}, 0.5, 0.5, 959, 539}, {{0, 0, 1920, 1080}, -3, 7, 0, 1079},
      {{100, 200, 50, 50}, 0.3, 1, 114, 249},   {{960, 0, 960, 1080}, 0.25, 0.5, 1199, 539},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(inj_->Move(c.r, c.fx, c.fy));
    EXPECT_EQ(pointer(), std::pair(c.x, c.y)) << c.fx << "," << c.fy;
  }
}

// Buttons 0 to 4 must arrive as X buttons 1, 2, 3, 8 and 9, and button 7 is refused. Each wheel
// notch is 120 units and arrives as a press and release of one X button. Vertical scrolling gives
// buttons 4 and 5, horizontal gives 6 and 7, and a single call emits at most ten notches.
TEST_F(XTestTest, ButtonsAndWheelArriveAsXButtons) {
  using E = Recorder::Event;
  ASSERT_TRUE(inj_->Move({0, 0, 1920, 1080}, 0.5, 0.5));
  for (int b : {0, 1, 2, 3, 4}) {
    ASSERT_TRUE(inj_->Button(b, true));
    ASSERT_TRUE(inj_->Button(b, false));
  }
  const std::vector<E> clicks = {{ButtonPress, 1, 0},   {ButtonRelease, 1, 0}, {ButtonPress, 2, 0},
                                 {ButtonRelease, 2, 0}, {ButtonPress, 3, 0},   {ButtonRelease, 3, 0},
                                 {ButtonPress, 8, 0},   {ButtonRelease, 8, 0}, {ButtonPress, 9, 0},
                                 {ButtonRelease, 9, 0}};
  EXPECT_EQ(rec_.take(clicks.size()), clicks);

  auto bad = inj_->Button(7, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unknown button");

  const auto presses = [](const std::vector<E>& evs) {
    std::vector<unsigned> out;
    for (const auto& e : evs)
      if (e.type == ButtonPress) out.push_back(e.detail);
    return out;
  };
  ASSERT_TRUE(inj_->Wheel(0, 240));  // two notches down
  EXPECT_EQ(presses(rec_.take(4)), (std::vector<unsigned>{5, 5}));
  ASSERT_TRUE(inj_->Wheel(0, 0));
  // Each −60 is half a notch; only the second one completes a notch, giving one button 4. In the
  // same way, 90 + 30 on the horizontal axis completes one button 7.
  ASSERT_TRUE(inj_->Wheel(0, -60));  // half notches add up
  ASSERT_TRUE(inj_->Wheel(0, -60));
  ASSERT_TRUE(inj_->Wheel(90, 0));
  ASSERT_TRUE(inj_->Wheel(30, 0));
  EXPECT_EQ(presses(rec_.take(4)), (std::vector<unsigned>{4, 7}));
  // −5000 is about 41 notches, but only ten presses of button 6 are expected.
  ASSERT_TRUE(inj_->Wheel(-5000, 0));  // at most ten notches
  EXPECT_EQ(presses(rec_.take(20)), std::vector<unsigned>(10, 6));
}

// The input is a, Z, Tab, CR, 0x01, é, €, 😀, LF and !. Only eight keysyms must come out: CR and
// 0x01 type nothing, and LF becomes Return. The take counts a press and release per key plus four
// Shift events for Z and !.
TEST_F(XTestTest, TextArrivesAsTheRightKeysyms) {
  ASSERT_TRUE(inj_->Move({0, 0, 1920, 1080}, 0.5, 0.5));
  ASSERT_TRUE(inj_->Text("aZ\t\r\x01\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n!"));
  const std::vector<KeySym> want = {XK_a,      XK_Z,      XK_Tab,    XK_eacute,
                                    0x10020AC, 0x101F600, XK_Return, XK_exclam};
  EXPECT_EQ(Recorder::typed(rec_.take(2 * want.size() + 4)), want);
  // The spare key codes were given back.
  rec_.with([](Display* d) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(lo), hi - lo + 1, &per);
    for (int i = 0; i < (hi - lo + 1) * per; ++i) {
      EXPECT_NE(map[i], KeySym(0x10020AC));
      EXPECT_NE(map[i], KeySym(0x101F600));
    }
    XFree(map);
  });
}

// Keycode 38 is rebound from a/A to ä while the injector runs. Typing ä must then use keycode 38
// itself, not a spare code. The last line restores a/A.
TEST_F(XTestTest, TextFollowsAChangedLayout) {
  ASSERT_TRUE(inj_->Move({0, 0, 1920, 1080}, 0.5, 0.5));
  ASSERT_TRUE(inj_->Text("a"));  // the injector has read the layout
  ASSERT_EQ(rec_.take(2).size(), 2u);
  ASSERT_EQ(std::system("xmodmap -e 'keycode 38 = adiaeresis Adiaeresis'"), 0);
  ASSERT_TRUE(inj_->Text("\xC3\xA4"));
  auto evs = rec_.take(2);
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs[0].detail, 38u);  // the key of the new layout, not a spare
  EXPECT_EQ(evs[0].sym, KeySym(XK_adiaeresis));
  ASSERT_EQ(std::system("xmodmap -e 'keycode 38 = a A'"), 0);
}

// Caps Lock is toggled on, "aB1" is typed, then Caps Lock is toggled off. The take counts 4 Caps
// Lock events plus 8 for the text, including Shift around B. XLookupString must still give a, B
// and 1, so the injector has to cancel Caps Lock's effect.
TEST_F(XTestTest, TextKeepsItsCaseWithCapsLockOn) {
  ASSERT_TRUE(inj_->Move({0, 0, 1920, 1080}, 0.5, 0.5));
  ASSERT_TRUE(inj_->Key("CapsLock", true));
  ASSERT_TRUE(inj_->Key("CapsLock", false));
  ASSERT_TRUE(inj_->Text("aB1"));
  ASSERT_TRUE(inj_->Key("CapsLock", true));
  ASSERT_TRUE(inj_->Key("CapsLock", false));
  std::vector<KeySym> looked;
  for (const auto& e : rec_.take(4 + 8)) {
    if (e.type == KeyPress && e.detail != 66 && e.looked != XK_Shift_L) looked.push_back(e.looked);
  }
  EXPECT_EQ(looked, (std::vector<KeySym>{XK_a, XK_B, XK_1}));
}

// KeyQ must type q, and an unknown key name must be refused. The held keys appear as evdev code +
// 8, for example ShiftLeft as 42 + 8, and button index 2 shows as Button3Mask. After ReleaseAll
// nothing is held, and only three releases are expected in all.
TEST_F(XTestTest, KeysByScanCodeAndReleaseAll) {
  ASSERT_TRUE(inj_->Move({0, 0, 1920, 1080}, 0.5, 0.5));
  ASSERT_TRUE(inj_->Key("KeyQ", true));
  ASSERT_TRUE(inj_->Key("KeyQ", false));
  auto evs = rec_.take(2);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].sym, KeySym(XK_q));

  auto bad = inj_->Key("KeyÄ", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unknown key");

  ASSERT_TRUE(inj_->Key("ShiftLeft", true));
  ASSERT_TRUE(inj_->Key("ArrowLeft", true));
  ASSERT_TRUE(inj_->Button(2, true));
  const auto pressed = [&] {
    return rec_.with([](Display* d) {
      // XQueryKeymap fills a 256-bit vector with one bit per key code; a set bit means that key is
      // down.
      char keys[32];
      XQueryKeymap(d, keys);
      std::set<int> down;
      for (int kc = 0; kc < 256; ++kc)
        if (keys[kc / 8] & (1 << (kc % 8))) down.insert(kc);
      Window r, c;
      int x, y, wx, wy;
      unsigned mask = 0;
      XQueryPointer(d, DefaultRootWindow(d), &r, &c, &x, &y, &wx, &wy, &mask);
      return std::pair{down, (mask & Button3Mask) != 0};
    });
  };
  EXPECT_EQ(pressed(), std::pair(std::set<int>{42 + 8, 105 + 8}, true));
  (void)rec_.take(3);

  inj_->ReleaseAll();
  EXPECT_EQ(pressed(), std::pair(std::set<int>{}, false));
  inj_->ReleaseAll();  // nothing left to release
  std::multiset<std::pair<int, unsigned>> released;
  for (const auto& e : rec_.take(3)) released.insert({e.type, e.detail});
  EXPECT_EQ(released, (std::multiset<std::pair<int, unsigned>>{
                          {KeyRelease, 42 + 8}, {KeyRelease, 105 + 8}, {ButtonRelease, 3}}));
}

}  // namespace
}  // namespace tovc::input
