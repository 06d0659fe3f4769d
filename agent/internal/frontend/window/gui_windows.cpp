// Windows: without the web view the native window is used; when even that
// can't open, a message box is the last word.
#include <windows.h>

#include "frontend/ui/ui.h"
#include "frontend/ui/win32_windows.h"
#include "frontend/window/fallback.h"
#include "frontend/window/gui.h"
#include "session/session.h"

namespace tovc {

int withoutWebView(session::Config cfg, bool autoJoin, const std::string& title) {
  auto native = ui::Start(title);
  if (!native) {
    messageBoxFatal("Mirra Connect couldn't open its window: " + native.error().Text());
    return 1;
  }
  return runWindow(std::make_shared<windowOf<ui::Window>>(*native), nullptr, autoJoin, std::move(cfg),
                   session::Run);
}

std::shared_ptr<window> fallbackWindow(const std::string& title) {
  auto native = ui::Start(title);
  if (!native) return nullptr;
  return std::make_shared<windowOf<ui::Window>>(*native);
}

void messageBoxFatal(const std::string& msg) {
  using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto box =
      user32 ? reinterpret_cast<MessageBoxFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")))
             : nullptr;
  if (box) box(nullptr, ui::wide(msg).c_str(), L"Mirra Connect", MB_ICONEXCLAMATION);
}

}  // namespace tovc
