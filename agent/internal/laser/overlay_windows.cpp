// The overlay's window on Windows: layered, click-through, topmost, left out
// of screen capture, moved and resized to the drawing on every frame.
#include <windows.h>

#include <cstring>

#include "laser/laser.h"

namespace tovc::laser {

namespace {

constexpr DWORD kExStyle =
    WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;
constexpr DWORD kExcludeFromCapture = 0x11;  // WDA_EXCLUDEFROMCAPTURE
const wchar_t kClass[] = L"TOVConnectLaser";

class layered final : public window {
 public:
  explicit layered(HWND w) : w_(w) {}
  ~layered() override { DestroyWindow(w_); }

  void dispatch() override {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  void show(bool on) override { ShowWindow(w_, on ? SW_SHOWNOACTIVATE : SW_HIDE); }

  // A frame that can't be prepared is skipped.
  void present(int x, int y, const Drawing& d) override {
    HDC screen = GetDC(nullptr);
    if (!screen) return;
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = d.W();
    bi.bmiHeader.biHeight = -d.H();
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = mem ? CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bmp && bits) {
      std::memcpy(bits, d.Pix.data(), d.Pix.size());
      HGDIOBJ old = SelectObject(mem, bmp);
      POINT dst{x, y}, src{0, 0};
      SIZE size{d.W(), d.H()};
      BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      UpdateLayeredWindow(w_, screen, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA);
      SelectObject(mem, old);
    }
    if (bmp) DeleteObject(bmp);
    if (mem) DeleteDC(mem);
    ReleaseDC(nullptr, screen);
  }

 private:
  HWND w_;
};

std::unique_ptr<window> makeWindow() {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = inst;
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);  // already registered by an earlier overlay is fine
  HWND w = CreateWindowExW(kExStyle, kClass, nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, inst, nullptr);
  if (!w) return nullptr;
  // Bound by name: systems before Windows 7 lack it, and older Windows 10
  // refuse the value; either way the overlay still works.
  using SetAffinity = BOOL(WINAPI*)(HWND, DWORD);
  auto set = reinterpret_cast<SetAffinity>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowDisplayAffinity")));
  if (set) set(w, kExcludeFromCapture);
  return std::make_unique<layered>(w);
}

}  // namespace

std::shared_ptr<control::Laser> NewNative(std::shared_ptr<capture::MultiMonitor> screen) {
  return std::make_shared<Overlay>(std::move(screen), makeWindow);
}

}  // namespace tovc::laser
