// windows.h first: the dialog headers depend on it.
// clang-format off
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
// clang-format on

#include <algorithm>
#include <cctype>

#include "frontend/ui/about_windows.h"
#include "frontend/ui/ui.h"
#include "frontend/ui/win32_windows.h"

namespace tovc::ui {

namespace {

// Posted to the main window to make the UI thread run queued work (see post and drain).
constexpr UINT kWake = WM_APP + 1;
constexpr int kCode = 100, kConnect = 101, kChatIn = 102, kSend = 103, kFile = 104, kEnd = 105, kPause = 106,
              kAbout = 107;
const char* const kCodeHint = "The code has 6 digits. Please check it with your technician.";

// Looks up a user32 export at run time; a null result means the running system lacks it.
template <class Fn>
Fn user32Proc(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// Per-monitor awareness where the system has it; the scale of the system DPI.
double dpiScale() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  using SetAwareFn = BOOL(WINAPI*)();
  using GetDpiFn = UINT(WINAPI*)();
  if (auto set = user32Proc<SetContextFn>("SetProcessDpiAwarenessContext")) {
    set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
  } else if (auto aware = user32Proc<SetAwareFn>("SetProcessDPIAware")) {
    aware();
  }
  auto getDpi = user32Proc<GetDpiFn>("GetDpiForSystem");
  UINT dpi = getDpi ? getDpi() : 0;
  // If GetDpiForSystem is missing, the result is 0 and the scale is 1; 144 dpi gives a scale of
  // 1.5.
  return dpi >= 96 ? dpi / 96.0 : 1.0;
}

// Registers a class with the program's icon resource 1, or the stock application icon. A class
// that is already registered counts as success, so Start can run more than once in a process.
base::Status registerClass(const wchar_t* name, WNDPROC proc) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(inst, MAKEINTRESOURCEW(1));
  if (!icon) icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;  // 80
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = name;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    char hex[16];
    // The error code is written as 0x followed by eight upper-case hex digits.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(GetLastError()));
    return base::Fail(std::string("RegisterClassExW failed: ") + hex);
  }
  return {};
}

// Removes ASCII spaces only.
std::string withoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Strips leading and trailing characters that isspace accepts; an all-blank string becomes empty.
std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// Adds a CR before each LF that lacks one: "a\nb\r\nc" becomes "a\r\nb\r\nc".
std::string crlf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The code box takes six characters, so a code pasted as "123 456" would
// lose its last digit: pasting drops the blanks first.
WNDPROC editProc = nullptr;

LRESULT CALLBACK codeBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Every message other than a paste, and a paste when the clipboard can't be opened, goes to the
  // edit control's own procedure.
  if (msg != WM_PASTE || !OpenClipboard(hwnd)) return CallWindowProcW(editProc, hwnd, msg, wp, lp);
  std::wstring text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  // Removes spaces, tabs and line breaks: "123 456\r\n" pastes as "123456".
  std::erase_if(text, [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; });
  // Inserts the cleaned text at the selection, with undo allowed (wParam TRUE).
  CallWindowProcW(editProc, hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
  return 0;
}

std::string pickFile(HWND owner) {
  // Room for 4096 wide characters of path; GetOpenFileNameW fails on a longer path, and the result
  // is then empty.
  std::vector<wchar_t> buf(4096, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;  // 152
  ofn.hwndOwner = owner;
  // Filter entries are NUL-separated, and the list ends with a double NUL.
  ofn.lpstrFilter = L"All files\0*.*\0\0";
  ofn.lpstrFile = buf.data();
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  ofn.lpstrTitle = L"Choose a file to send to Tovrin";
  // OFN_NOCHANGEDIR keeps the dialog from changing the process's current directory.
  ofn.Flags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER;
  if (!GetOpenFileNameW(&ofn)) return "";
  return narrow(buf.data());
}

// Runs for each window of a helper thread during teardown. It posts both No and Cancel, so that a
// yes/no box and a file dialog both close.
BOOL CALLBACK answerNo(HWND hwnd, LPARAM) {
  PostMessageW(hwnd, WM_COMMAND, IDNO, 0);
  PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

}  // namespace

// The event queue holds up to 16 items; the code queue and the close queue hold one each.
Window::Window()
    : events_(std::make_shared<base::Queue<session::UIEvent>>(16)),
      codeCh_(std::make_shared<base::Queue<std::string>>(1)),
      closeCh_(std::make_shared<base::Queue<bool>>(1)) {}

Window::~Window() {
  // Close posts the window's destruction to the UI thread, which ends its message loop; the thread
  // is then joined.
  Close();
  if (thread_.joinable()) thread_.join();
  // Questions and file dialogs still open are answered "no" and cancelled.
  for (;;) {
    std::vector<DWORD> ids;
    {
      std::lock_guard lock(helpersMu_);
      if (helpersRunning_ == 0) break;
      ids = helperIds_;
    }
    for (DWORD id : ids) EnumThreadWindows(id, answerNo, 0);
    Sleep(50);
  }
  helpers_.clear();
  // Fonts are deleted last, after every window that used them is gone.
  for (HFONT f : {font_, bold_, big_}) {
    if (f) DeleteObject(f);
  }
}

int Window::px(double v) const { return static_cast<int>(v * scale_); }

base::Result<std::shared_ptr<Window>> Start(const std::string& title) {
  std::shared_ptr<Window> w(new Window());
  std::promise<base::Status> started;
  auto result = started.get_future();
  // run sets `started` exactly once on either path, which is what lets result.get() below return.
  w->thread_ = std::jthread([raw = w.get(), title, &started] { raw->run(title, started); });
  auto st = result.get();
  if (!st) return base::Fail(st.error());
  return w;
}

void Window::run(std::string title, std::promise<base::Status>& started) {
  threadId_ = GetCurrentThreadId();
  auto st = create(title);
  // On failure ready_ is still set, so a post() waiting for the window returns. closeCh_ is closed
  // so that readers of Done() see the end.
  if (!st) {
    {
      std::lock_guard lock(tmu_);
      ready_ = true;
    }
    tcv_.notify_all();
    closeCh_->Close();
    started.set_value(st);
    return;
  }
  started.set_value({});
  loop();
  // The loop ends at the WM_QUIT posted on WM_DESTROY; closing closeCh_ then signals Done.
  closeCh_->Close();
}

base::Status Window::create(const std::string& title) {
  scale_ = dpiScale();
  if (auto st = registerClass(L"TOVConnectMain", mainProc); !st) return st;
  if (auto st = registerClass(L"TOVConnectConsent", consentWindow::proc); !st) return st;
  if (auto st = registerClass(kAboutClass, aboutProc); !st) return st;
  auto makeFont = [&](double size, bool bold) {
    // A negative height asks for that character height in pixels: 15 at scale 1.5 gives -22.
    return CreateFontW(-px(size), 0, 0, 0, bold ? 700 : 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                       CLEARTYPE_QUALITY, 0, L"Segoe UI");
  };
  font_ = makeFont(15, false);
  bold_ = makeFont(15, true);
  big_ = makeFont(20, true);
  RECT wa = workArea();
  const int w = px(420), h = px(560);
  // Bottom right, but never with its title bar off a small screen.
  const int x = std::max<int>(wa.left, wa.right - w - px(16)),
            y = std::max<int>(wa.top, wa.bottom - h - px(16));
  HWND main = createWindow(WS_EX_APPWINDOW, L"TOVConnectMain", title,
                           WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y, w, h, nullptr, 0, this);
  if (!main) return base::Fail("couldn't create the window");
  {
    // hwnd_ and ready_ are published under tmu_ to release post(). Work queued now runs only after
    // makeControls, once the loop starts.
    std::lock_guard lock(tmu_);
    hwnd_ = main;
    ready_ = true;
  }
  tcv_.notify_all();
  makeControls();
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  SetFocus(code_);
  return {};
}

void Window::makeControls() {
  // Vertical layout: d1 is the code row and technician line, d2 the chat log, d3 the chat input
  // and d4 the button row. The log's height hl takes what is left of the 560 height after 160
  // below d2. At scale 1, d1=120, d2=230, hl=170, d3=408 and d4=448.
  const int c = px(16), cw = px(420) - 2 * c, inner = cw - c;
  const int d1 = c + px(34) + px(70), d2 = d1 + px(110);
  const int hl = px(560) - (d2 + px(160));
  const int d3 = d2 + hl + px(8), d4 = d3 + px(40);
  // Session controls start hidden (WS_CHILD without WS_VISIBLE); setLive shows them.
  const DWORD child = WS_CHILD, shown = WS_CHILD | WS_VISIBLE;
  auto make = [&](DWORD ex, const wchar_t* cls, const std::string& text, DWORD style, int x, int y, int w,
                  int h, int id, HFONT font) {
    HWND hwnd = createWindow(ex, cls, text, style, x, y, w, h, hwnd_, id);
    setFont(hwnd, font);
    return hwnd;
  };
  make(0, L"STATIC", "Tovrin remote support", shown, c, c, inner, px(28), 0, big_);
  status_ = make(0, L"STATIC", "", shown, c, c + px(34), inner, px(64), 0, font_);
  codeLabel_ = make(0, L"STATIC", "Enter the 6-digit code your Tovrin technician gives you:", shown, c, d1,
                    inner, px(40), 0, font_);
  code_ = make(WS_EX_CLIENTEDGE, L"EDIT", "", shown | WS_TABSTOP | ES_NUMBER | ES_CENTER, c, d1 + px(44),
               px(180), px(36), kCode, big_);
  SendMessageW(code_, EM_SETLIMITTEXT, 6, 0);
  // Subclasses the code box, keeping the edit class procedure in editProc for codeBoxProc to
  // forward to.
  editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(code_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(codeBoxProc)));
  connect_ = make(0, L"BUTTON", "Connect", shown | BS_DEFPUSHBUTTON | WS_TABSTOP, c + px(192), d1 + px(44),
                  px(120), px(36), kConnect, bold_);
  who_ = make(0, L"STATIC", "", child, c, d1, inner, px(24), 0, bold_);
  permsLbl_ = make(0, L"STATIC", "", child, c, d1 + px(26), inner, px(60), 0, font_);
  recLbl_ = make(0, L"STATIC", "● Recording", child, c, d1 + px(88), inner, px(20), 0, bold_);
  log_ = make(WS_EX_CLIENTEDGE, L"EDIT", "", child | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
              c, d2, inner, hl, 0, font_);
  chatIn_ = make(WS_EX_CLIENTEDGE, L"EDIT", "", child | WS_TABSTOP | ES_AUTOHSCROLL, c, d3, inner - px(88),
                 px(30), kChatIn, font_);
  SendMessageW(chatIn_, EM_SETLIMITTEXT, 2000, 0);
  send_ = make(0, L"BUTTON", "Send", child | WS_TABSTOP, cw - px(80), d3, px(80), px(30), kSend, font_);
  // Three buttons 150 wide don't fit beside each other in the content width;
  // they share it instead, with a gap between them.
  const int bw = std::min(px(150), (inner - px(16)) / 3);
  file_ = make(0, L"BUTTON", "Send a file…", child | WS_TABSTOP, c, d4, bw, px(34), kFile, font_);
  // Pause is centred in the content width, while File and End sit at its left and right edges.
  pause_ = make(0, L"BUTTON", "Pause sharing", child | WS_TABSTOP, c + (inner - bw) / 2, d4, bw, px(34),
                kPause, font_);
  end_ = make(0, L"BUTTON", "End session", child | WS_TABSTOP, cw - bw, d4, bw, px(34), kEnd, bold_);
  make(0, L"BUTTON", "About and licences", shown | WS_TABSTOP, cw - px(150), d4 + px(40), px(150), px(26),
       kAbout, font_);
}

void Window::loop() {
  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) return;
    // Handles the dialog keys (Tab, Enter, Escape) for the main window first, then for the consent
    // window and the about window while they are open.
    if (IsDialogMessageW(hwnd_, &msg)) continue;
    if (consentW_ && IsDialogMessageW(consentW_->hwnd(), &msg)) continue;
    if (about_ && IsWindow(about_) && IsDialogMessageW(about_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Queues fn, then waits until creation has finished or failed before waking the UI thread. If
// creation failed, hwnd_ stays null and nothing is posted.
void Window::post(std::function<void()> fn) {
  HWND target;
  {
    std::unique_lock lock(tmu_);
    queue_.push_back(std::move(fn));
    tcv_.wait(lock, [this] { return ready_; });
    target = hwnd_;
  }
  if (target) PostMessageW(target, kWake, 0, 0);
}

// The queue is swapped out under the lock, so the work runs unlocked and may itself call post().
void Window::drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(tmu_);
    work.swap(queue_);
  }
  for (auto& fn : work) fn();
}

LRESULT CALLBACK Window::mainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before create() stores hwnd_, WM_CREATE among them, take the default
  // path.
  if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->onMessage(msg, wp, lp);
}

LRESULT Window::onMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      onClose();
      return 0;
    case WM_COMMAND:
      // A notification code of 0 means a click or a dialog key; edit notifications are ignored.
      if (HIWORD(wp) == 0) onCommand(LOWORD(wp));
      return 0;
    case WM_CTLCOLORSTATIC:
      // Draws the recording label in red on the window background.
      if (reinterpret_cast<HWND>(lp) == recLbl_) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, RGB(200, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case kWake:
      drain();
      return 0;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Window::onCommand(int id) {
  bool live;
  {
    std::lock_guard lock(mu_);
    live = live_;
  }
  switch (id) {
    case IDOK:
      // Enter sends chat during a session and connects otherwise.
      return live ? sendChat() : connect();
    case kConnect:
      return connect();
    case kSend:
      return sendChat();
    case kFile:
      return pickAndSend();
    case kAbout:
      about_ = openAbout(hwnd_, about_, scale_, font_);
      return;
    case kEnd:
      return endSession();
    case kPause:
      // Only a request: +1 pauses and -1 resumes. paused_ changes when the session reports back
      // through SharingPaused.
      events_->TryPush({.Chat = "", .SendFile = "", .Pause = paused_ ? -1 : 1});
      return;
  }
}

void Window::onClose() {
  bool live;
  {
    std::lock_guard lock(mu_);
    live = live_;
  }
  // While a session is live the close box asks first; closing_, set by Close(), skips the
  // question.
  if (live && !closing_) {
    // Counted so that QuestionOpen reports this box too.
    ++asking_;
    int r = messageBox(hwnd_, "End the session with Tovrin and close Mirra Connect?", "Mirra Connect",
                       MB_YESNO | MB_ICONQUESTION);
    --asking_;
    if (r != IDYES) return;
    closing_ = true;
    endSession();
  }
  DestroyWindow(hwnd_);
}

void Window::connect() {
  std::string code = withoutSpaces(getText(code_));
  // If the code is not six characters long once spaces are removed, a hint is shown and the box
  // stays editable.
  if (code.size() != 6) return setText(status_, kCodeHint);
  enable(connect_, false);
  enable(code_, false);
  // The box and button stay disabled until ShowCodeEntry enables them again.
  codeCh_->TryPush(code);
}

void Window::sendChat() {
  std::string text = trim(getText(chatIn_));
  if (text.empty()) return;
  setText(chatIn_, "");
  log("You: " + text);
  events_->TryPush({.Chat = text, .SendFile = "", .Pause = 0});
}

void Window::pickAndSend() {
  HWND owner = hwnd_;
  auto events = events_;
  // The file dialog runs on a helper thread, not the UI thread; owner and events are copied in
  // rather than read through this.
  keep([owner, events] {
    std::string path = PickFile(owner);
    if (!path.empty()) events->TryPush({.Chat = "", .SendFile = path, .Pause = 0});
  });
}

void Window::endSession() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    // endFn_ is copied under mu_ and called outside the lock, so the callback may call OnEnd.
    fn = endFn_;
  }
  if (fn) fn();
  // Stays disabled until setLive(true) enables it again.
  enable(end_, false);
  setText(status_, "Ending the session…");
}

void Window::setLive(bool on) {
  {
    std::lock_guard lock(mu_);
    live_ = on;
  }
  for (HWND h : {who_, permsLbl_, log_, chatIn_, send_, file_, pause_, end_}) show(h, on);
  if (on) {
    enable(end_, true);  // a session ended before left it disabled
  } else {
    show(recLbl_, false);
    paused_ = false;
    setText(pause_, "Pause sharing");
  }
  // The window stays above others only while a session is live.
  topmost(hwnd_, on);
}

void Window::showCodeRow(bool on) {
  for (HWND h : {codeLabel_, code_, connect_}) show(h, on);
}

void Window::log(const std::string& line) { appendText(log_, timeStamp() + "  " + line + "\r\n"); }

void Window::keep(std::function<void()> fn) {
  std::lock_guard lock(helpersMu_);
  ++helpersRunning_;  // counted before it starts, so the destructor waits for it
  helpers_.emplace_back([this, fn = std::move(fn)] {
    DWORD id = GetCurrentThreadId();
    {
      std::lock_guard lock(helpersMu_);
      // The id lets the destructor find this thread's message boxes and dialogs.
      helperIds_.push_back(id);
    }
    fn();
    std::lock_guard lock(helpersMu_);
    std::erase(helperIds_, id);
    --helpersRunning_;
  });
}

// Shows a yes/no box with No as the default on a helper thread, and waits for it or for ctx to
// end. When Pop yields no value the answer is No, but the box stays open until it is answered or
// the window goes.
bool Window::ask(const base::Ctx& ctx, const std::string& title, const std::string& question) {
  ++asking_;
  auto res = std::make_shared<base::Queue<bool>>(1);
  HWND owner = hwnd_;
  keep([this, owner, res, title, question] {
    int r = messageBox(owner, question, title, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    res->TryPush(r == IDYES);
    --asking_;
  });
  auto answer = res->Pop(ctx);
  return answer && *answer;
}

void Window::Status(const std::string& text) {
  post([this, text] { setText(status_, text); });
}

void Window::Activity(const std::string& text) {
  post([this, text] { log(text); });
}

void Window::Chat(const std::string& from, const std::string& text) {
  // crlf lets a multi-line message break into lines in the log.
  post([this, line = from + ": " + crlf(text)] {
    log(line);
    FlashWindow(hwnd_, TRUE);
  });
}

void Window::Connected(const std::string& tech, const std::vector<std::string>& descriptions) {
  std::string can;
  for (std::string d : descriptions) {
    // Lower-cases the first letter of each description, so "View your screen" joins as "view your
    // screen".
    if (!d.empty()) d[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(d[0])));
    can += (can.empty() ? "" : "; ") + d;
  }
  post([this, who = tech + " from Tovrin is connected", perms = "They can: " + can + "."] {
    showCodeRow(false);
    setText(who_, who);
    setText(permsLbl_, perms);
    setLive(true);
  });
}

void Window::Recording(bool on) {
  post([this, on] { show(recLbl_, on); });
}

void Window::SharingPaused(bool on) {
  post([this, on] {
    paused_ = on;
    setText(pause_, on ? "Resume sharing" : "Pause sharing");
  });
}

bool Window::Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) {
  return ask(ctx, "Mirra Connect — " + title, question);
}

base::Result<bool> Window::AskPerm(const base::Ctx& ctx, const std::string& tech, const std::string& perm) {
  return ask(ctx, "Mirra Connect — permission", consent::PermQuestion(tech, perm));
}

// This front end needs no preparation, so it always reports ready.
base::Status Window::EnsureReady(const base::Ctx&, const session::Readiness&) { return {}; }

std::shared_ptr<base::Queue<session::UIEvent>> Window::Events() { return events_; }

bool Window::QuestionOpen() { return asking_.load() > 0; }

base::Result<consent::Answer> Window::Ask(const base::Ctx& ctx, const consent::Request& r) {
  auto res = std::make_shared<base::Queue<consent::Answer>>(1);
  post([this, r, res] {
    // A new request declines any consent window still open; answer() frees that window through
    // consentW_.
    if (consentW_) consentW_->answer(false);  // one consent window at a time
    consentW_ = std::make_unique<consentWindow>(*this, r, res);
    if (!consentW_->create()) {
      consentW_.reset();
      // Closing the queue ends the waiting Pop with no answer; if ctx is still live, this is
      // reported below as a window that couldn't be made.
      res->Close();
    }
  });
  auto a = res->Pop(ctx);
  if (a) return *a;
  // The context ended first, so this request's window is declined if it is still the current one.
  post([this, res] {
    if (consentW_ && consentW_->result() == res) consentW_->answer(false);
  });
  if (auto err = ctx->Err()) return base::Fail(*err);
  return base::Fail("couldn't create the window");
}

void Window::ShowCodeEntry(const std::string& text) {
  post([this, text] {
    // Leaves the live state and restores an empty, enabled code row; an empty text keeps the
    // current status.
    setLive(false);
    showCodeRow(true);
    enable(code_, true);
    enable(connect_, true);
    setText(code_, "");
    if (!text.empty()) setText(status_, text);
  });
}

void Window::HideCodeEntry() {
  post([this] { showCodeRow(false); });
}

std::shared_ptr<base::Queue<std::string>> Window::Codes() { return codeCh_; }

void Window::Ended(const std::string& text) {
  post([this, text] {
    setLive(false);
    setText(status_, text);
  });
}

void Window::OnEnd(std::function<void()> f) {
  std::lock_guard lock(mu_);
  endFn_ = std::move(f);
}

void Window::Message(const std::string& title, const std::string& text) {
  messageBox(nullptr, text, title, MB_ICONINFORMATION);
}

void Window::Close() {
  post([this] {
    closing_ = true;
    // IsWindow skips a window that the close box has already destroyed.
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  });
}

std::shared_ptr<base::Queue<bool>> Window::Done() { return closeCh_; }

void Alert(HWND owner, const std::string& title, const std::string& text) {
  messageBox(owner, text, title, MB_ICONINFORMATION);
}

std::string PickFile(HWND owner) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string path = pickFile(owner);
  // Each successful CoInitializeEx, including S_FALSE when COM was already set up on this thread,
  // gets a matching CoUninitialize.
  if (SUCCEEDED(hr)) CoUninitialize();
  return path;
}

void Topmost(HWND hwnd, bool on) { topmost(hwnd, on); }

}  // namespace tovc::ui
