// winctl: works Windows programs from outside, as a person at the PC would,
// for the whole-session driver (tools/devbroker/wine.js). It reads one JSON
// request per line on its standard input and answers each with one JSON line
// on its standard output:
//
//   {"op":"find","cls":"…","title":"…"}   a visible top-level window → {"hwnd"}
//   {"op":"child","hwnd":h,"index":n}      the n-th child in creation order
//   {"op":"item","hwnd":h,"id":n}          a dialog control by its id
//   {"op":"text","hwnd":h}                 → {"text","enabled","visible"}
//   {"op":"click","hwnd":h}                a real mouse click at its middle
//   {"op":"type","text":"…"}               real Unicode key presses
//   {"op":"close","hwnd":h}                WM_CLOSE, as the close box sends
//   {"op":"recorder","x","y","w","h"}      opens a window that records clicks and characters
//   {"op":"recorded"}                      → {"clicks":[[x,y],…],"chars":"…"}
//   {"op":"clipget"} / {"op":"clipset","text":"…"}   the clipboard's text
//
// Failures answer {"error":"…"}. End of input closes the recorder and ends.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Polls `cond` every 20 ms for up to `limit`.
template <typename F>
bool eventually(F cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A request's field, or `fallback` when it is missing or of another type.
double num(const json& req, const char* key, double fallback = 0) {
  auto it = req.find(key);
  return it != req.end() && it->is_number() ? it->get<double>() : fallback;
}

int whole(const json& req, const char* key, int fallback = 0) {
  return static_cast<int>(num(req, key, fallback));
}

std::string str(const json& req, const char* key) {
  auto it = req.find(key);
  return it != req.end() && it->is_string() ? it->get<std::string>() : std::string();
}

HWND handleOf(const json& req) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(num(req, "hwnd")));
}

double numberOf(HWND h) { return static_cast<double>(reinterpret_cast<std::uintptr_t>(h)); }

json handleAnswer(HWND h, const char* what) {
  if (!h) return {{"error", std::string("no ") + what}};
  return {{"hwnd", numberOf(h)}};
}

// The text as the control itself holds it: GetWindowText of another
// process's window reads only its caption, which an edit box doesn't update.
std::string textOf(HWND h) {
  DWORD_PTR n = 0;
  SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
  std::wstring w(n + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(w.data()), SMTO_ABORTIFHUNG, 5000, &got);
  w.resize(std::min<std::size_t>(got, n));
  return narrow(w);
}

POINT middleOf(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A move to `p` and a left click there, through SendInput. Waits until the
// window is really where it is drawn: a window Wine is still placing would
// let the click land on whatever was there before.
json click(HWND h) {
  if (!IsWindow(h)) return {{"error", "no such window"}};
  const bool placed = eventually([&] { return WindowFromPoint(middleOf(h)) == h; }, 5s);
  if (!placed) return {{"error", "the window is covered or not placed yet"}};
  const POINT p = middleOf(h);
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  INPUT in[3] = {};
  for (auto& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dx = p.x * 65535 / (sw - 1);
  in[0].mi.dy = p.y * 65535 / (sh - 1);
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  if (SendInput(3, in, sizeof(INPUT)) != 3) return {{"error", "SendInput failed"}};
  return {{"x", p.x}, {"y", p.y}};
}

// One UTF-16 unit pressed and released as a Unicode key.
bool pressUnicode(wchar_t unit) {
  INPUT in[2] = {};
  for (auto& i : in) {
    i.type = INPUT_KEYBOARD;
    i.ki.wScan = unit;
    i.ki.dwFlags = KEYEVENTF_UNICODE;
  }
  in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
  return SendInput(2, in, sizeof(INPUT)) == 2;
}

// Each character as its own key press and release, paced like a quick typist
// so that no press overtakes the window's handling of the last one.
json type(const std::string& text) {
  for (wchar_t unit : widen(text)) {
    if (!pressUnicode(unit)) return {{"error", "SendInput failed"}};
    std::this_thread::sleep_for(30ms);
  }
  return json::object();
}

json clipGet() {
  if (!eventually([] { return OpenClipboard(nullptr) != 0; }, 2s)) return {{"error", "clipboard busy"}};
  std::string text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      text = narrow(p);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return {{"text", text}};
}

json clipSet(const std::string& text) {
  const std::wstring w = widen(text);
  if (!eventually([] { return OpenClipboard(nullptr) != 0; }, 2s)) return {{"error", "clipboard busy"}};
  EmptyClipboard();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  bool ok = false;
  if (mem) {
    std::memcpy(GlobalLock(mem), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(mem);
    ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
    if (!ok) GlobalFree(mem);
  }
  CloseClipboard();
  return ok ? json::object() : json{{"error", "couldn't set the clipboard"}};
}

// A plain window, on a thread of its own, that notes every left click (in
// screen pixels) and every character it receives.
class Recorder {
 public:
  ~Recorder() { stop(); }

  json open(int x, int y, int w, int h) {
    if (thread_.joinable()) return {{"error", "the recorder is open already"}};
    std::promise<HWND> made;
    auto madeF = made.get_future();
    thread_ = std::thread([this, x, y, w, h, &made] { run(x, y, w, h, made); });
    hwnd_ = madeF.get();
    if (!hwnd_) {
      thread_.join();
      return {{"error", "couldn't create the recorder window"}};
    }
    return {{"hwnd", numberOf(hwnd_)}};
  }

  json recorded() {
    std::lock_guard lock(mu_);
    return {{"clicks", clicks_}, {"chars", narrow(chars_)}};
  }

  void stop() {
    if (!thread_.joinable()) return;
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Recorder*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    switch (msg) {
      case WM_NCCREATE:
        SetWindowLongPtrW(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        break;
      case WM_LBUTTONDOWN: {
        POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ClientToScreen(h, &p);
        std::lock_guard lock(self->mu_);
        self->clicks_.push_back({p.x, p.y});
        return 0;
      }
      case WM_CHAR: {
        std::lock_guard lock(self->mu_);
        self->chars_.push_back(static_cast<wchar_t>(wp));
        return 0;
      }
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }

  void run(int x, int y, int w, int h, std::promise<HWND>& made) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"WinctlRecorder";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"winctl recorder", WS_POPUP | WS_BORDER | WS_VISIBLE, x,
                                y, w, h, nullptr, nullptr, wc.hInstance, this);
    made.set_value(hwnd);
    if (!hwnd) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  std::thread thread_;
  HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::vector<std::vector<long>> clicks_;
  std::wstring chars_;
};

json find(const json& req) {
  const std::wstring cls = widen(str(req, "cls")), title = widen(str(req, "title"));
  HWND found = nullptr;
  eventually(
      [&] {
        found = FindWindowW(cls.empty() ? nullptr : cls.c_str(), title.empty() ? nullptr : title.c_str());
        return found && IsWindowVisible(found);
      },
      std::chrono::milliseconds(whole(req, "ms", 10000)));
  if (found && !IsWindowVisible(found)) found = nullptr;
  return handleAnswer(found, "such window");
}

json childOf(HWND parent, int index) {
  HWND h = GetWindow(parent, GW_CHILD);
  for (int i = 0; i < index && h; ++i) h = GetWindow(h, GW_HWNDNEXT);
  return handleAnswer(h, "such child");
}

json serve(const json& req, Recorder& recorder) {
  const std::string op = str(req, "op");
  const HWND h = handleOf(req);
  if (op == "find") return find(req);
  if (op == "child") return childOf(h, whole(req, "index"));
  if (op == "item") return handleAnswer(GetDlgItem(h, whole(req, "id")), "such control");
  if (op == "text") {
    if (!IsWindow(h)) return {{"error", "no such window"}};
    return {{"text", textOf(h)}, {"enabled", IsWindowEnabled(h) != 0}, {"visible", IsWindowVisible(h) != 0}};
  }
  if (op == "click") return click(h);
  if (op == "type") return type(str(req, "text"));
  if (op == "close")
    return PostMessageW(h, WM_CLOSE, 0, 0) ? json::object() : json{{"error", "no such window"}};
  if (op == "recorder") {
    return recorder.open(whole(req, "x"), whole(req, "y"), whole(req, "w", 200), whole(req, "h", 100));
  }
  if (op == "recorded") return recorder.recorded();
  if (op == "clipget") return clipGet();
  if (op == "clipset") return clipSet(str(req, "text"));
  return {{"error", "unknown op " + op}};
}

}  // namespace

int main() {
  Recorder recorder;
  std::string line;
  while (std::getline(std::cin, line)) {
    json req = json::parse(line, nullptr, false);
    json answer = req.is_object() ? serve(req, recorder) : json{{"error", "not a JSON object"}};
    std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
