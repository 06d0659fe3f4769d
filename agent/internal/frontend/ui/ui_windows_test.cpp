/*
 * Drives the real Win32 window made by Start through messages, the clipboard and synthesized mouse
 * input, then checks what the window shows and what it hands back on its Codes, Events and Done
 * queues and through Ask, Confirm and AskPerm. Each test gets a fresh window from the fixture,
 * which records the child controls once so tests can reach them by the Child enum. Calls that
 * block until the user answers run on a std::async thread while the test finds the dialog by class
 * and title and answers it. Polling with eventually covers the gap between a request and the
 * window thread acting on it. Screenshots are written only when TOVC_UI_SHOTS names a directory.
 */
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "frontend/ui/ui.h"
#include "frontend/ui/win32_windows.h"
#include "gtest/gtest.h"
#include "notices/notices.h"
#include "png/png.h"

namespace tovc::ui {
namespace {

using namespace std::chrono_literals;

// The main window's controls in the order they are made.
enum Child {
  // Each value is also an index into the fixture's controls list, so kCodeBox is 3 and picks the
  // fourth child; a control created earlier in the window shifts every later index.
  kHeading,
  kStatus,
  kCodeLabel,
  kCodeBox,
  kConnectBtn,
  kWho,
  kPerms,
  kRec,
  kLog,
  kChatBox,
  kSendBtn
};

// The window's controls in the order they were made: the order of the
// children list is their z-order, which showing and clicking may change, so
// it is read once, right after the window opened.
std::vector<HWND> controlsOf(HWND parent) {
  std::vector<HWND> all;
  // GW_CHILD gives the top of the z-order and GW_HWNDNEXT steps down from it; only direct children
  // are listed, not their own children.
  for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) all.push_back(h);
  return all;
}

// Checks cond before looking at the clock, so it returns true at once if cond already holds, and
// cond gets one last check after the limit passes; a 2 s limit allows about 100 polls 20 ms apart.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Returns whatever FindWindowW last found, so after the 10 s wait it can be a handle that never
// became visible, or nullptr if nothing matched.
HWND waitWindow(const wchar_t* cls, const std::wstring& title) {
  HWND found = nullptr;
  eventually([&] {
    found = FindWindowW(cls, title.c_str());
    return found && IsWindowVisible(found);
  });
  return found;
}

// One synchronous WM_CHAR per character, so the edit's own filtering runs on each as if typed; no
// WM_KEYDOWN is sent, which is why Enter is posted separately where it matters.
void typeInto(HWND edit, const std::wstring& text) {
  for (wchar_t ch : text) SendMessageW(edit, WM_CHAR, ch, 0);
}

// A real mouse click at the middle of a window, through SendInput.
void click(HWND target) {
  RECT r;
  GetWindowRect(target, &r);
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[3] = {};
  for (auto& i : in) i.type = INPUT_MOUSE;
  // Absolute coordinates run from 0 to 65535 across the primary screen, so the pixel centre is
  // scaled by 65535/(size-1): on a 1920-wide screen x = 960 becomes 960*65535/1919 = 32784.
  in[0].mi.dx = ((r.left + r.right) / 2) * 65535 / (sw - 1);
  in[0].mi.dy = ((r.top + r.bottom) / 2) * 65535 / (sh - 1);
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  // Move, press and release go in one SendInput call, so they reach the input stream together
  // without other input between them.
  SendInput(3, in, sizeof(INPUT));
}

// Clicks `target` with the mouse until `taken` holds. Under load Wine may
// still be placing a new window when it is found, and a click made before
// the window is where it is drawn lands elsewhere.
bool clickUntil(HWND target, const std::function<bool()>& taken) {
  // Up to ten rounds, each waiting up to 10 s for the window to settle and then 2 s for taken, so
  // a failure can take about two minutes.
  for (int tries = 0; tries < 10; ++tries) {
    // The result of this wait is ignored: if the hit test never matches, the click is made anyway
    // and the round still counts.
    eventually([&] {
      RECT r;
      GetWindowRect(target, &r);
      return WindowFromPoint({(r.left + r.right) / 2, (r.top + r.bottom) / 2}) == target;
    });
    click(target);
    if (eventually(taken, 2s)) return true;
  }
  return false;
}

// Saves what the screen shows of a window as a PNG beside the test.
void screenshot(HWND hwnd, const std::string& name) {
  const char* dir = std::getenv("TOVC_UI_SHOTS");
  // Without the variable nothing is repainted or captured, so a normal run skips the 300 ms pause
  // as well.
  if (!dir) return;
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // RDW_UPDATENOW paints synchronously; the pause gives the screen time to show it, since the copy
  // below reads the screen, including anything lying over the window.
  std::this_thread::sleep_for(300ms);
  RECT r;
  GetWindowRect(hwnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height makes a top-down bitmap, so row 0 is the top row, the order PNG rows are
  // stored in.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  // At 32 bits a row is exactly w*4 bytes with no padding, so pixel i starts at byte 4*i in both
  // buffers.
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  auto* p = static_cast<const std::uint8_t*>(bits);
  // The bitmap stores blue, green, red and an unused byte; bytes 10, 20, 30, x become 30, 20, 10,
  // 255, opaque because the fourth byte of a screen copy carries no alpha.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = p[i + 2];
    rgba[i + 1] = p[i + 1];
    rgba[i + 2] = p[i];
    rgba[i + 3] = 255;
  }
  // The old bitmap goes back into the DC before the DIB is deleted, since GDI does not delete a
  // bitmap while it is selected into a DC.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  auto file = png::Encode(w, h, rgba);
  // Inside a void helper this ASSERT returns only from screenshot; the calling test carries on.
  ASSERT_TRUE(file);
  std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
}

std::string textOf(HWND h) { return getText(h); }

class NativeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The string passed to Start becomes the main window's title, which
    // TypedCodeIsDeliveredByConnect checks.
    auto started = Start("Mirra Connect — Tovrin");
    ASSERT_TRUE(started) << started.error().Text();
    w = *started;
    main = w->Handle();
    ASSERT_TRUE(main);
    // Controls are read only once the window is visible, and this one list serves every child
    // lookup in the test.
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(main) != 0; }));
    controls = controlsOf(main);
  }
  // The HWND argument is ignored; an index past the controls made yields nullptr, so a missing
  // control fails later checks instead of reading past the vector.
  HWND child(HWND, Child c) const { return c < static_cast<int>(controls.size()) ? controls[c] : nullptr; }
  // Each context's cancel function is kept in cancels for as long as the fixture lives.
  base::Ctx timeout(std::chrono::milliseconds d = 10s) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), d);
    cancels.push_back(cancel);
    return ctx;
  }
  std::shared_ptr<Window> w;
  HWND main = nullptr;
  std::vector<HWND> controls;
  std::vector<base::CancelFunc> cancels;
};

TEST_F(NativeWindow, TypedCodeIsDeliveredByConnect) {
  EXPECT_EQ(textOf(main), "Mirra Connect — Tovrin");
  HWND code = child(main, kCodeBox);
  typeInto(code, L"12a3456");  // the box takes digits only
  EXPECT_EQ(textOf(code), "123456");
  screenshot(main, "ui_main.png");
  // BM_CLICK runs the button's click handling directly, without mouse input, so window placement
  // does not matter here.
  SendMessageW(child(main, kConnectBtn), BM_CLICK, 0, 0);
  auto got = w->Codes()->Pop(timeout());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "123456");
  EXPECT_TRUE(
      eventually([&] { return !IsWindowEnabled(code) && !IsWindowEnabled(child(main, kConnectBtn)); }));
  // ShowCodeEntry re-enables the box, clears it and puts its message in the status line.
  w->ShowCodeEntry("That code has expired or was already used. Ask your technician for a new one.");
  EXPECT_TRUE(eventually([&] { return IsWindowEnabled(code) && textOf(code).empty(); }));
  EXPECT_EQ(textOf(child(main, kStatus)),
            "That code has expired or was already used. Ask your technician for a new one.");
}

TEST_F(NativeWindow, CodePastedWithBlanksArrivesWithout) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const wchar_t text[] = L" 123 456 ";
  // sizeof text counts the terminating null that CF_UNICODETEXT needs; once SetClipboardData
  // succeeds the clipboard owns this memory, so it is not freed here.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(mem), text, sizeof text);
  GlobalUnlock(mem);
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
  HWND code = child(main, kCodeBox);
  // The box drops the blanks of the pasted " 123 456 ", leaving "123456".
  SendMessageW(code, WM_PASTE, 0, 0);
  EXPECT_EQ(textOf(code), "123456");
  SendMessageW(child(main, kConnectBtn), BM_CLICK, 0, 0);
  auto got = w->Codes()->Pop(timeout());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "123456");
}

TEST_F(NativeWindow, FiveDigitsShowTheHintAndEnterConnects) {
  HWND code = child(main, kCodeBox);
  typeInto(code, L"12345");
  SendMessageW(child(main, kConnectBtn), BM_CLICK, 0, 0);
  // Five digits are refused with a hint: nothing is queued and the box stays enabled for a sixth
  // digit.
  EXPECT_TRUE(eventually([&] {
    return textOf(child(main, kStatus)) == "The code has 6 digits. Please check it with your technician.";
  }));
  EXPECT_FALSE(w->Codes()->TryPop());
  EXPECT_TRUE(IsWindowEnabled(code));
  typeInto(code, L"6");
  PostMessageW(code, WM_KEYDOWN, VK_RETURN, 0);  // through the message loop, like a key press
  auto got = w->Codes()->Pop(timeout());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "123456");
}

TEST_F(NativeWindow, ConsentGrantsTheTickedPermissionsAndAlwaysView) {
  consent::Request req{"Sam", "J-42", {"view", "control", "files"}, false, false};
  // Ask blocks until answered, so it runs on another thread while this one finds and works the
  // consent window; the 30 s context bounds that wait.
  auto answer = std::async(std::launch::async, [&] { return w->Ask(timeout(30s), req); });
  HWND cw = waitWindow(L"TOVConnectConsent", L"Mirra Connect — allow Tovrin to connect?");
  ASSERT_TRUE(cw);
  // The main window is disabled while the consent window is open.
  EXPECT_FALSE(IsWindowEnabled(main));
  HWND view = GetDlgItem(cw, 200), control = GetDlgItem(cw, 201), files = GetDlgItem(cw, 202);
  // Every offered permission starts ticked, and view cannot be unticked.
  EXPECT_TRUE(checked(view) && checked(control) && checked(files));
  EXPECT_FALSE(IsWindowEnabled(view));
  EXPECT_EQ(textOf(control), consent::Describe.at("control"));
  screenshot(cw, "ui_consent.png");
  SendMessageW(files, BM_CLICK, 0, 0);
  EXPECT_FALSE(checked(files));
  // In the consent window, the control with id 107 is the one whose click yields Allow.
  SendMessageW(GetDlgItem(cw, 107), BM_CLICK, 0, 0);
  auto a = answer.get();
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(a->Allow);
  // Perms keep the request's order and leave out the unticked files.
  EXPECT_EQ(a->Perms, (std::vector<std::string>{"view", "control"}));
  EXPECT_TRUE(eventually([&] { return IsWindowEnabled(main) && !IsWindow(cw); }));
  // The status line lower-cases each granted description and joins them with ", " after "Allowed:
  // ", ending with a full stop.
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  EXPECT_EQ(textOf(child(main, kStatus)), "Allowed: " + lower(consent::Describe.at("view")) + ", " +
                                              lower(consent::Describe.at("control")) + ".");
}

// The notices the program carries, read-only and scrollable in a window of
// their own, opened by a real click; a second click brings the same window
// forward, and Escape closes it.
TEST_F(NativeWindow, AboutAndLicencesShowsTheNoticesTheProgramCarries) {
  // In the main window, id 107 is the About button, checked by its caption.
  HWND open = GetDlgItem(main, 107);
  ASSERT_TRUE(open);
  EXPECT_EQ(textOf(open), "About and licences");
  auto aboutOpen = [] { return FindWindowW(L"TOVConnectAbout", nullptr) != nullptr; };
  ASSERT_TRUE(clickUntil(open, aboutOpen));
  HWND about = waitWindow(L"TOVConnectAbout", L"About and licences \u2014 Mirra Connect");
  ASSERT_TRUE(about);
  EXPECT_EQ(GetWindow(about, GW_OWNER), main);
  HWND text = GetDlgItem(about, 200);
  std::string want;
  // The notices use bare \n but the edit control holds \r\n, so "a\nb" is expected back as
  // "a\r\nb".
  for (char c : notices::Text()) {
    if (c == '\n') want += '\r';
    want += c;
  }
  // Requires a line that starts with "mbedtls " in the carried text, so an empty notices text
  // cannot pass the comparison.
  ASSERT_NE(want.find("\r\nmbedtls "), std::string::npos);
  // On a mismatch only the two sizes are printed, not the whole notices text.
  EXPECT_TRUE(textOf(text) == want) << textOf(text).size() << " characters shown, " << want.size()
                                    << " carried";
  const LONG style = GetWindowLongW(text, GWL_STYLE);
  EXPECT_TRUE((style & ES_READONLY) && (style & WS_VSCROLL));
  screenshot(about, "ui_about.png");

  SendMessageW(open, BM_CLICK, 0, 0);
  // Searching for another window of the class after `about` finds none, so the second click reused
  // the first window.
  EXPECT_EQ(FindWindowExW(nullptr, about, L"TOVConnectAbout", nullptr), nullptr);
  PostMessageW(GetDlgItem(about, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(eventually([&] { return !IsWindow(about); }));
  EXPECT_TRUE(IsWindowEnabled(main));
}

TEST_F(NativeWindow, EscapeDeclinesAndEnablesTheMainWindow) {
  consent::Request req{"Sam", "", {"view", "chat"}, true, true};
  auto answer = std::async(std::launch::async, [&] { return w->Ask(timeout(30s), req); });
  HWND cw = waitWindow(L"TOVConnectConsent", L"Mirra Connect — allow Tovrin to connect?");
  ASSERT_TRUE(cw);
  // The first child is the heading and the second the explanation, in creation order.
  EXPECT_EQ(textOf(GetWindow(cw, GW_CHILD)), "Reconnect to Sam from Tovrin?");
  EXPECT_EQ(
      textOf(GetWindow(GetWindow(cw, GW_CHILD), GW_HWNDNEXT)),
      "Mirra Connect is now running as administrator. Choose what they can do. You can end the session at "
      "any time.");
  PostMessageW(GetDlgItem(cw, 108), WM_KEYDOWN, VK_ESCAPE, 0);
  auto a = answer.get();
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_FALSE(a->Allow);
  EXPECT_TRUE(a->Perms.empty());
  EXPECT_TRUE(eventually([&] { return IsWindowEnabled(main) && !IsWindow(cw); }));
}

TEST_F(NativeWindow, ConsentEndsWithItsContext) {
  // No one answers, so Ask is called on the test thread and returns by itself when the 800 ms
  // context ends.
  consent::Request req{"Sam", "", {"view"}, false, false};
  auto a = w->Ask(timeout(800ms), req);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Is(base::ErrDeadlineExceeded)) << a.error().Text();
  EXPECT_TRUE(
      eventually([&] { return IsWindowEnabled(main) && !FindWindowW(L"TOVConnectConsent", nullptr); }));
}

TEST_F(NativeWindow, QuestionAnsweredWithTheMouse) {
  EXPECT_FALSE(w->QuestionOpen());
  auto yes =
      std::async(std::launch::async, [&] { return w->Confirm(timeout(30s), "restart", "Restart now?"); });
  // #32770 is the system dialog class that message boxes use; its title is "Mirra Connect — "
  // followed by the Confirm key.
  HWND box = waitWindow(L"#32770", L"Mirra Connect — restart");
  ASSERT_TRUE(box);
  EXPECT_TRUE(w->QuestionOpen());
  ASSERT_TRUE(
      clickUntil(GetDlgItem(box, IDYES), [&] { return yes.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(yes.get());
  EXPECT_TRUE(eventually([&] { return !w->QuestionOpen(); }));

  // Unanswered when its context ends: "no", and the question stays counted.
  auto perm = w->AskPerm(timeout(300ms), "Sam", "terminal");
  ASSERT_TRUE(perm);
  EXPECT_FALSE(*perm);
  // The permission box is still on screen after AskPerm has returned its "no".
  EXPECT_TRUE(waitWindow(L"#32770", L"Mirra Connect — permission"));
  EXPECT_TRUE(w->QuestionOpen());
}

TEST_F(NativeWindow, LiveLayoutLogChatAndPause) {
  // Connected switches to the live layout: log shown, code box hidden and the window kept topmost.
  w->Connected("Sam", {"See your screen", "Chat with you"});
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(child(main, kLog)) != 0; }));
  EXPECT_FALSE(IsWindowVisible(child(main, kCodeBox)));
  EXPECT_EQ(textOf(child(main, kWho)), "Sam from Tovrin is connected");
  EXPECT_EQ(textOf(child(main, kPerms)), "They can: see your screen; chat with you.");
  EXPECT_TRUE(GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_TOPMOST);

  w->Activity("Sam opened a command window. Every command is logged.");
  w->Chat("Sam", "hello\nthere");
  const std::string stamp = timeStamp();
  ASSERT_TRUE(eventually([&] { return textOf(child(main, kLog)).find("there") != std::string::npos; }));
  // Each log line is the stamp, two spaces, the text and \r\n; chat lines gain "Sam: " and their
  // inner \n becomes \r\n.
  EXPECT_EQ(textOf(child(main, kLog)), stamp + "  Sam opened a command window. Every command is logged.\r\n" +
                                           stamp + "  Sam: hello\r\nthere\r\n");

  // The chat box text is trimmed before sending, so "  thanks  " goes out as "thanks" and is
  // logged as "You: thanks".
  SetWindowTextW(child(main, kChatBox), L"  thanks  ");
  SendMessageW(child(main, kSendBtn), BM_CLICK, 0, 0);
  auto ev = w->Events()->Pop(timeout());
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Chat, "thanks");
  EXPECT_NE(textOf(child(main, kLog)).find("  You: thanks\r\n"), std::string::npos);

  // In the main window, id 106 is the pause button.
  HWND pause = GetDlgItem(main, 106);
  SendMessageW(pause, BM_CLICK, 0, 0);
  ev = w->Events()->Pop(timeout());
  ASSERT_TRUE(ev);
  // Pause is 1 to ask for a pause and -1 to ask for a resume.
  EXPECT_EQ(ev->Pause, 1);
  EXPECT_EQ(textOf(pause), "Pause sharing");  // until the session confirms
  // The caption changes only on SharingPaused, which stands in for the session's confirmation.
  w->SharingPaused(true);
  w->Recording(true);
  ASSERT_TRUE(eventually([&] { return textOf(pause) == "Resume sharing"; }));
  EXPECT_TRUE(IsWindowVisible(child(main, kRec)));
  screenshot(main, "ui_live.png");
  SendMessageW(pause, BM_CLICK, 0, 0);
  ev = w->Events()->Pop(timeout());
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Pause, -1);

  // The window thread leaves the live layout in one step; the test sees it
  // only once that step is over, when the window is no longer topmost.
  w->Ended("Session ended. Tovrin can no longer see your screen.");
  ASSERT_TRUE(eventually([&] { return !(GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_TOPMOST); }));
  EXPECT_FALSE(IsWindowVisible(child(main, kLog)));
  EXPECT_FALSE(IsWindowVisible(child(main, kRec)));
  EXPECT_EQ(textOf(pause), "Pause sharing");
}

TEST_F(NativeWindow, ChosenFileIsOfferedToTheSession) {
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  // With 0 as the unique number, GetTempFileNameW creates an empty file, so the dialog is given a
  // path that exists.
  GetTempFileNameW(dir, L"tvc", 0, path);
  w->Connected("Sam", {"See your screen"});
  // In the main window, id 104 is the send-file button, shown only in the live layout.
  HWND file = GetDlgItem(main, 104);
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(file) != 0; }));
  SendMessageW(file, BM_CLICK, 0, 0);
  HWND dlg = waitWindow(L"#32770", L"Choose a file to send to Tovrin");
  ASSERT_TRUE(dlg);
  // The name box of the dialog (a combo box or an edit, depending on the system).
  for (int id : {1148, 1152}) SetDlgItemTextW(dlg, id, path);
  SendMessageW(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
  auto ev = w->Events()->Pop(timeout());
  // The file is removed before the checks, so a failing assertion does not leave it behind.
  DeleteFileW(path);
  ASSERT_TRUE(ev) << ev.error().Text();
  // SendFile carries the chosen path as UTF-8.
  EXPECT_EQ(ev->SendFile, narrow(path));
}

TEST_F(NativeWindow, ClosingWhileLiveAsksFirst) {
  std::atomic<int> ended{0};
  w->OnEnd([&] { ++ended; });
  w->Connected("Sam", {"See your screen"});
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(child(main, kLog)) != 0; }));

  PostMessageW(main, WM_CLOSE, 0, 0);
  HWND box = waitWindow(L"#32770", L"Mirra Connect");
  ASSERT_TRUE(box);
  EXPECT_TRUE(w->QuestionOpen());
  // Answering No keeps the window and the session: OnEnd's callback is not run.
  SendMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
  ASSERT_TRUE(eventually([&] { return !IsWindow(box); }));
  EXPECT_TRUE(IsWindow(main));
  EXPECT_EQ(ended, 0);

  PostMessageW(main, WM_CLOSE, 0, 0);
  box = waitWindow(L"#32770", L"Mirra Connect");
  ASSERT_TRUE(box);
  SendMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
  auto done = w->Done()->Pop(timeout());
  // Closing ends the Done queue rather than putting a value on it, so Pop fails with
  // ErrQueueClosed.
  EXPECT_TRUE(!done && done.error().Is(base::ErrQueueClosed)) << (done ? "" : done.error().Text());
  EXPECT_EQ(ended, 1);
}

TEST_F(NativeWindow, CloseBeforeASessionClosesWithoutAsking) {
  // With no session live, WM_CLOSE closes at once without a question box.
  PostMessageW(main, WM_CLOSE, 0, 0);
  auto done = w->Done()->Pop(timeout());
  EXPECT_TRUE(!done && done.error().Is(base::ErrQueueClosed));
}

}  // namespace
}  // namespace tovc::ui
