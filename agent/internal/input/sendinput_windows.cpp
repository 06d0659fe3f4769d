// Remote input through SendInput.
#include "input/sendinput_windows.h"

#include <algorithm>
#include <cmath>

#include "base/utf.h"

namespace tovc::input {

namespace {

constexpr int kMaxWheel = 1200;  // ten notches
constexpr DWORD kMoveFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;

INPUT mouse(LONG dx, LONG dy, DWORD data, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

INPUT keyboard(WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return in;
}

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::u16string text(reinterpret_cast<const char16_t*>(buf), n);
  LocalFree(buf);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return base::ToUTF8(text);
}

Desktop virtualDesktop() {
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

}  // namespace

base::Result<INPUT> moveInput(Rect r, double fx, double fy, Desktop d) {
  if (d.W < 2 || d.H < 2) return base::Fail("no screen");
  fx = std::clamp(fx, 0.0, 1.0);
  fy = std::clamp(fy, 0.0, 1.0);
  double px = fx * (r.W - 1) + r.X, py = fy * (r.H - 1) + r.Y;
  auto ax = std::int32_t(std::trunc((px - d.X) * 65535 / (d.W - 1)));
  auto ay = std::int32_t(std::trunc((py - d.Y) * 65535 / (d.H - 1)));
  return mouse(ax, ay, 0, kMoveFlags);
}

base::Result<INPUT> buttonInput(int button, bool down) {
  switch (button) {
    case 0:
      return mouse(0, 0, 0, down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
    case 1:
      return mouse(0, 0, 0, down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP);
    case 2:
      return mouse(0, 0, 0, down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP);
    case 3:
    case 4:
      return mouse(0, 0, DWORD(button - 2), down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP);
    default:
      return base::Fail("unknown button");
  }
}

std::vector<INPUT> wheelInputs(int dx, int dy) {
  std::vector<INPUT> out;
  if (dy != 0) out.push_back(mouse(0, 0, DWORD(-std::clamp(dy, -kMaxWheel, kMaxWheel)), MOUSEEVENTF_WHEEL));
  if (dx != 0) out.push_back(mouse(0, 0, DWORD(std::clamp(dx, -kMaxWheel, kMaxWheel)), MOUSEEVENTF_HWHEEL));
  return out;
}

INPUT keyInput(Scan s, bool down) {
  DWORD flags = KEYEVENTF_SCANCODE;
  if (s.Extended) flags |= KEYEVENTF_EXTENDEDKEY;
  if (!down) flags |= KEYEVENTF_KEYUP;
  return keyboard(s.Code, flags);
}

std::vector<INPUT> textInputs(std::string_view text) {
  std::u16string units = base::ToUTF16(CleanText(text));
  const Scan enter = ScanCodes().at("Enter");
  std::vector<INPUT> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    if (u == u'\n') {
      out.push_back(keyInput(enter, true));
      out.push_back(keyInput(enter, false));
    } else {
      out.push_back(keyboard(u, KEYEVENTF_UNICODE));
      out.push_back(keyboard(u, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
  }
  return out;
}

base::Status sendInput(std::span<INPUT> in) {
  UINT n = SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
  if (n < in.size()) return base::Fail("input blocked: " + systemMessage(GetLastError()));
  return {};
}

base::Status Windows::Move(Rect r, double fx, double fy) {
  auto in = moveInput(r, fx, fy, virtualDesktop());
  if (!in) return std::unexpected(in.error());
  return send({*in});
}

base::Status Windows::Button(int button, bool down) {
  auto in = buttonInput(button, down);
  if (!in) return std::unexpected(in.error());
  {
    std::lock_guard lock(mu_);
    if (down) {
      buttons_.insert(button);
    } else {
      buttons_.erase(button);
    }
  }
  return send({*in});
}

base::Status Windows::Wheel(int dx, int dy) { return send(wheelInputs(dx, dy)); }

base::Status Windows::Key(const std::string& code, bool down) {
  auto it = ScanCodes().find(code);
  if (it == ScanCodes().end()) return base::Fail("unknown key");
  {
    std::lock_guard lock(mu_);
    if (down) {
      keys_.insert(code);
    } else {
      keys_.erase(code);
    }
  }
  return send({keyInput(it->second, down)});
}

base::Status Windows::Text(const std::string& text) { return send(textInputs(text)); }

void Windows::ReleaseAll() {
  std::set<std::string> keys;
  std::set<int> buttons;
  {
    std::lock_guard lock(mu_);
    keys.swap(keys_);
    buttons.swap(buttons_);
  }
  for (const std::string& k : keys) (void)send({keyInput(ScanCodes().at(k), false)});
  for (int b : buttons) (void)send({*buttonInput(b, false)});
  std::lock_guard lock(mu_);
  keys_.clear();
  buttons_.clear();
}

std::shared_ptr<Injector> NewNative() { return std::make_shared<Windows>(); }

}  // namespace tovc::input
