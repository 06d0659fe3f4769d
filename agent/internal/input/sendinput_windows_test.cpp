#include "input/sendinput_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tovc::input {
namespace {

using namespace std::chrono_literals;

// The fields of an INPUT record that the injector sets.
struct Rec {
  DWORD type = 0;
  LONG dx = 0, dy = 0;
  DWORD data = 0, flags = 0;
  WORD vk = 0, scan = 0;
  bool operator==(const Rec&) const = default;
};

Rec rec(const INPUT& in) {
  if (in.type == INPUT_MOUSE) {
    EXPECT_EQ(0u, in.mi.time);
    EXPECT_EQ(0u, in.mi.dwExtraInfo);
    return {in.type, in.mi.dx, in.mi.dy, in.mi.mouseData, in.mi.dwFlags, 0, 0};
  }
  EXPECT_EQ(0u, in.ki.time);
  EXPECT_EQ(0u, in.ki.dwExtraInfo);
  return {in.type, 0, 0, 0, in.ki.dwFlags, in.ki.wVk, in.ki.wScan};
}

std::vector<Rec> recs(const std::vector<INPUT>& in) {
  std::vector<Rec> out;
  for (const INPUT& i : in) out.push_back(rec(i));
  return out;
}

Rec mouseRec(LONG dx, LONG dy, DWORD data, DWORD flags) { return {INPUT_MOUSE, dx, dy, data, flags, 0, 0}; }
Rec keyRec(WORD scan, DWORD flags) { return {INPUT_KEYBOARD, 0, 0, 0, flags, 0, scan}; }

TEST(SendInputRecords, MoveNormalisesOverTheVirtualDesktop) {
  const Desktop single{0, 0, 1920, 1080}, leftExtended{-1280, 0, 3200, 1080};
  struct Case {
    Rect r;
    double fx, fy;
    Desktop d;
    LONG ax, ay;
  } cases[] = {
      {{0, 0, 1920, 1080}, 0, 0, single, 0, 0},
      {{0, 0, 1920, 1080}, 1, 1, single, 65535, 65535},
      {{0, 0, 1920, 1080}, 0.5, 0.5, single, 32767, 32767},
      {{0, 0, 1920, 1080}, -3, 7, single, 0, 65535},  // clamped to the monitor's edges
      {{-1280, 0, 1280, 1024}, 0, 0, leftExtended, 0, 0},
      {{-1280, 0, 1280, 1024}, 1, 1, leftExtended, 26201, 62133},
  };
  for (const Case& c : cases) {
    auto in = moveInput(c.r, c.fx, c.fy, c.d);
    ASSERT_TRUE(in);
    EXPECT_EQ(mouseRec(c.ax, c.ay, 0, 0xC001), rec(*in)) << c.fx << "," << c.fy;
  }
  auto none = moveInput({0, 0, 10, 10}, 0, 0, {0, 0, 1, 1080});
  ASSERT_FALSE(none);
  EXPECT_EQ("no screen", none.error().Text());
}

TEST(SendInputRecords, Buttons) {
  struct Case {
    int b;
    bool down;
    DWORD data, flags;
  } cases[] = {{0, true, 0, 0x2}, {0, false, 0, 0x4},  {1, true, 0, 0x20}, {1, false, 0, 0x40},
               {2, true, 0, 0x8}, {2, false, 0, 0x10}, {3, true, 1, 0x80}, {4, false, 2, 0x100}};
  for (const Case& c : cases) {
    auto in = buttonInput(c.b, c.down);
    ASSERT_TRUE(in);
    EXPECT_EQ(mouseRec(0, 0, c.data, c.flags), rec(*in)) << c.b;
  }
  EXPECT_EQ("unknown button", buttonInput(7, true).error().Text());
  EXPECT_EQ("unknown button", buttonInput(-1, true).error().Text());
}

TEST(SendInputRecords, WheelClampsAndOrdersVerticalFirst) {
  EXPECT_EQ(std::vector{mouseRec(0, 0, DWORD(-240), 0x800)}, recs(wheelInputs(0, 240)));
  EXPECT_EQ(std::vector{mouseRec(0, 0, 1200, 0x1000)}, recs(wheelInputs(5000, 0)));
  EXPECT_EQ((std::vector{mouseRec(0, 0, 1200, 0x800), mouseRec(0, 0, DWORD(-1200), 0x1000)}),
            recs(wheelInputs(-5000, -5000)));
  EXPECT_TRUE(wheelInputs(0, 0).empty());
}

TEST(SendInputRecords, KeysByScanCodeWithExtendedFlag) {
  EXPECT_EQ(keyRec(0x4B, 0x8 | 0x1), rec(keyInput(ScanCodes().at("ArrowLeft"), true)));
  EXPECT_EQ(keyRec(0x4B, 0x8 | 0x1 | 0x2), rec(keyInput(ScanCodes().at("ArrowLeft"), false)));
  EXPECT_EQ(keyRec(75, 0x8), rec(keyInput(ScanCodes().at("Numpad4"), true)));
}

TEST(SendInputRecords, TextAsUnicodeUnitsWithLineFeedAsEnter) {
  EXPECT_EQ((std::vector{keyRec('a', 0x4), keyRec('a', 0x6), keyRec(28, 0x8), keyRec(28, 0xA),
                         keyRec('b', 0x4), keyRec('b', 0x6)}),
            recs(textInputs("a\r\nb")));
  EXPECT_EQ((std::vector{keyRec(0xD83D, 0x4), keyRec(0xD83D, 0x6), keyRec(0xDE42, 0x4), keyRec(0xDE42, 0x6)}),
            recs(textInputs("🙂")));
  EXPECT_EQ(std::size_t(2 * 4096), textInputs(std::string(5000, 'x')).size());
  EXPECT_TRUE(textInputs("\r\x7f").empty());
}

struct Recorder {
  std::vector<Rec> sent;
  int calls = 0;
  bool fail = false;
  Sender sender() {
    return [this](std::span<INPUT> in) -> base::Status {
      calls++;
      for (const INPUT& i : in) sent.push_back(rec(i));
      if (fail) return base::Fail("input blocked: test");
      return {};
    };
  }
};

TEST(WindowsInjector, ReleaseAllLetsGoOfHeldKeysAndButtonsOnce) {
  Recorder r;
  Windows inj(r.sender());
  ASSERT_TRUE(inj.Key("KeyA", true));
  ASSERT_TRUE(inj.Key("ArrowUp", true));
  ASSERT_TRUE(inj.Key("ArrowUp", false));
  ASSERT_TRUE(inj.Button(2, true));
  EXPECT_EQ("unknown key", inj.Key("Hyper", true).error().Text());
  EXPECT_EQ("unknown button", inj.Button(9, true).error().Text());
  EXPECT_EQ(4, r.calls);
  r.sent.clear();
  inj.ReleaseAll();
  EXPECT_EQ((std::vector{keyRec(30, 0xA), mouseRec(0, 0, 0, 0x10)}), r.sent);
  r.sent.clear();
  inj.ReleaseAll();
  EXPECT_TRUE(r.sent.empty());
}

TEST(WindowsInjector, BlockedInputStillRecordsTheHeldKey) {
  Recorder r;
  r.fail = true;
  Windows inj(r.sender());
  EXPECT_FALSE(inj.Key("ShiftLeft", true));
  EXPECT_FALSE(inj.Button(0, true));
  r.fail = false;
  r.sent.clear();
  inj.ReleaseAll();
  EXPECT_EQ((std::vector{keyRec(42, 0xA), mouseRec(0, 0, 0, 0x4)}), r.sent);
}

TEST(WindowsInjector, ComboPressesInOrderAndReleasesInReverse) {
  Recorder r;
  Windows inj(r.sender());
  ASSERT_TRUE(PressCombo(inj, "ctrl_shift_esc"));
  EXPECT_EQ((std::vector{keyRec(29, 0x8), keyRec(42, 0x8), keyRec(1, 0x8), keyRec(1, 0xA), keyRec(42, 0xA),
                         keyRec(29, 0xA)}),
            r.sent);
  EXPECT_EQ(0, r.calls - 6);
  EXPECT_TRUE(inj.Wheel(0, 0));
  EXPECT_EQ(6, r.calls);  // nothing sent for no movement
}

// Real injection under the desktop of this test run.
void pump(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    std::this_thread::sleep_for(5ms);
  }
}

Rect screenRect() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

TEST(WindowsInjectorLive, MoveReallyMovesThePointer) {
  auto inj = NewNative();
  Rect s = screenRect();
  for (auto [fx, fy] : {std::pair{0.25, 0.75}, std::pair{0.5, 0.5}, std::pair{1.0, 1.0}}) {
    ASSERT_TRUE(inj->Move(s, fx, fy));
    pump(50ms);
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_NEAR(fx * (s.W - 1), p.x, 1);
    EXPECT_NEAR(fy * (s.H - 1), p.y, 1);
  }
}

LRESULT CALLBACK recordClicks(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    SetWindowLongPtrW(w, GWLP_USERDATA, GetWindowLongPtrW(w, GWLP_USERDATA) + 1);
  }
  return DefWindowProcW(w, msg, wp, lp);
}

struct TestWindow {
  HWND top = nullptr, child = nullptr;
  TestWindow(const wchar_t* childClass, DWORD childStyle) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = recordClicks;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TovcInputTest";
    RegisterClassW(&wc);
    top = CreateWindowExW(WS_EX_TOPMOST, L"TovcInputTest", L"input test", WS_POPUP | WS_VISIBLE, 100, 100,
                          400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    child = CreateWindowExW(0, childClass, L"", WS_CHILD | WS_VISIBLE | childStyle, 50, 50, 300, 100, top,
                            HMENU(1), wc.hInstance, nullptr);
    SetForegroundWindow(top);
    pump(300ms);
  }
  ~TestWindow() { DestroyWindow(top); }
};

TEST(WindowsInjectorLive, ClickPressesAButton) {
  TestWindow w(L"BUTTON", BS_PUSHBUTTON);
  ASSERT_TRUE(w.child);
  auto inj = NewNative();
  RECT rc;
  GetWindowRect(w.child, &rc);
  Rect s = screenRect();
  ASSERT_TRUE(inj->Move(s, (rc.left + rc.right) / 2.0 / (s.W - 1), (rc.top + rc.bottom) / 2.0 / (s.H - 1)));
  pump(100ms);
  ASSERT_TRUE(inj->Button(0, true));
  pump(100ms);
  ASSERT_TRUE(inj->Button(0, false));
  pump(300ms);
  EXPECT_EQ(1, GetWindowLongPtrW(w.top, GWLP_USERDATA));
}

TEST(WindowsInjectorLive, TextTypesUnicodeIntoAnEditControl) {
  TestWindow w(L"EDIT", ES_AUTOHSCROLL);
  ASSERT_TRUE(w.child);
  SetFocus(w.child);
  pump(100ms);
  auto inj = NewNative();
  ASSERT_TRUE(inj->Text("Grüße — ✓ ok"));
  pump(500ms);
  wchar_t buf[64] = {};
  GetWindowTextW(w.child, buf, 64);
  EXPECT_EQ(std::wstring(L"Grüße — ✓ ok"), std::wstring(buf));
}

}  // namespace
}  // namespace tovc::input
