// GDI capture: BitBlt of the current monitor into a top-down DIB section.
#include "capture/gdi_windows.h"

#include <algorithm>

namespace tovc::capture {

namespace {

// drawCursor lets the cursor's top-left sit up to this many pixels left of or above the monitor's
// origin, because part of the image can still reach into the frame. Past the right or bottom edge
// there is no slack.
constexpr int kCursorSlack = 64;  // a pointer this far off the monitor may still show

// enumOut is shared by every listMonitors call and filled from the callback, so enumMu covers the
// whole clear, enumerate and move sequence.
std::mutex enumMu;
std::vector<Monitor> enumOut;

// Runs once per monitor. Each entry gets Index 0, which listMonitors overwrites after sorting. A
// monitor whose info cannot be read is skipped, and returning TRUE keeps the enumeration going.
BOOL CALLBACK addMonitor(HMONITOR h, HDC, LPRECT, LPARAM) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoW(h, &mi)) {
    const RECT& r = mi.rcMonitor;
    enumOut.push_back({0, int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top),
                       (mi.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  return TRUE;
}

// Physical pixels everywhere from now on: the per-monitor mode where the
// system has it, the older system-wide one otherwise.
void makeDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // The function is looked up by name rather than linked, so on a user32 without it set is null
  // and the older call is used.
  auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set) {
    set(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  } else {
    SetProcessDPIAware();
  }
}

}  // namespace

std::vector<Monitor> listMonitors() {
  std::lock_guard lock(enumMu);
  enumOut.clear();
  EnumDisplayMonitors(nullptr, nullptr, addMonitor, 0);
  // A moved-from vector is valid but unspecified, so the next line empties it explicitly.
  std::vector<Monitor> out = std::move(enumOut);
  enumOut.clear();
  // Example: the primary at X 0, another at X −1920 and a third at X 1920 get indices 0, 1 and 2.
  // stable_sort keeps enumeration order for exact ties.
  std::stable_sort(out.begin(), out.end(), [](const Monitor& a, const Monitor& b) {
    if (a.Primary != b.Primary) return a.Primary;
    if (a.X != b.X) return a.X < b.X;
    return a.Y < b.Y;
  });
  for (std::size_t i = 0; i < out.size(); i++) out[i].Index = int(i);
  return out;
}

// Open is a no-op once screen_ is set. DPI awareness comes before GetDC so that every later
// coordinate and size is in physical pixels. selected_ may still be out of range here; setup
// clamps it.
base::Status GDI::Open() {
  std::lock_guard lock(mu_);
  if (screen_) return {};
  makeDpiAware();
  screen_ = GetDC(nullptr);
  if (!screen_) return base::Fail("GetDC failed");
  return setup(selected_);
}

// Callers hold mu_. Both mons_ and cur_ are written under viewMu_ as well. An out-of-range index
// becomes 0: Select(1) before Open with one monitor ends on monitor 0. On failure mem_ stays null,
// so Grab then reports "capture not open", although mons_ is already updated.
base::Status GDI::setup(int index) {
  std::vector<Monitor> mons = listMonitors();
  if (mons.empty()) return base::Fail("no screen");
  {
    std::lock_guard view(viewMu_);
    mons_ = mons;
  }
  if (index < 0 || index >= int(mons.size())) index = 0;
  freeBitmap();
  const Monitor& m = mons[index];
  mem_ = CreateCompatibleDC(screen_);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = m.W;
  // A negative height makes the DIB top-down, so row 0 of bits_ is the top of the screen, as in
  // the frame.
  bi.bmiHeader.biHeight = -m.H;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  if (mem_) bmp_ = CreateDIBSection(mem_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!mem_ || !bmp_ || !bits) {
    freeBitmap();
    return base::Fail("could not create capture bitmap");
  }
  bits_ = static_cast<std::uint8_t*>(bits);
  // old_ keeps the DC's original bitmap so freeBitmap can select it back before deleting bmp_.
  old_ = HBITMAP(SelectObject(mem_, bmp_));
  {
    std::lock_guard view(viewMu_);
    cur_ = m;
  }
  selected_ = index;
  return {};
}

// The bitmap is deselected before it is deleted, and the DC goes last. Every handle is nulled, so
// a second call does nothing.
void GDI::freeBitmap() {
  if (mem_ && old_) SelectObject(mem_, old_);
  if (bmp_) DeleteObject(bmp_);
  if (mem_) DeleteDC(mem_);
  mem_ = nullptr;
  bmp_ = old_ = nullptr;
  bits_ = nullptr;
}

// selected_ is kept, so a later Open returns to the same monitor.
base::Status GDI::Close() {
  std::lock_guard lock(mu_);
  freeBitmap();
  if (screen_) ReleaseDC(nullptr, screen_);
  screen_ = nullptr;
  return {};
}

base::Status GDI::Grab(image::RGBA& frame) {
  std::lock_guard lock(mu_);
  if (!screen_ || !mem_) return base::Fail("capture not open");
  // One copy of cur_ gives the whole grab a single geometry.
  const Monitor m = cur_;
  if (!BitBlt(mem_, 0, 0, m.W, m.H, screen_, m.X, m.Y, SRCCOPY)) {
    (void)setup(selected_);  // picks up changed resolutions
    return base::Fail("screen not available");
  }
  if (!noCursor_) drawCursor(m);
  // Batched GDI drawing (BitBlt, DrawIconEx) must reach the DIB memory before the CPU reads bits_.
  GdiFlush();
  frame.Reset(image::MakeRect(m.X, m.Y, m.X + m.W, m.Y + m.H));
  // 32-bit rows have no padding: for 1920 × 1080 this is 8,294,400 bytes, the whole bitmap.
  std::size_t n = std::size_t(m.W) * std::size_t(m.H) * 4;
  SwapBGRA(std::span(frame.Data(), n), std::span<const std::uint8_t>(bits_, n));
  return {};
}

// Example: pointer at (2000, 100), monitor X 1920 and Y 0, hot spot (3, 5): the image is drawn at
// (77, 95). GetIconInfo hands back bitmaps the caller owns, so both are deleted at once.
void GDI::drawCursor(const Monitor& m) {
  CURSORINFO ci;
  if (!cursorNow(ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor) return;
  int hotX = 0, hotY = 0;
  ICONINFO ii{};
  if (GetIconInfo(ci.hCursor, &ii)) {
    hotX = int(ii.xHotspot);
    hotY = int(ii.yHotspot);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
  }
  int x = ci.ptScreenPos.x - (m.X + hotX), y = ci.ptScreenPos.y - (m.Y + hotY);
  if (x < -kCursorSlack || y < -kCursorSlack || x > m.W || y > m.H) return;
  DrawIconEx(mem_, x, y, ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
}

Monitor GDI::Current() {
  std::lock_guard view(viewMu_);
  return cur_;
}

std::vector<Monitor> GDI::Monitors() {
  std::lock_guard view(viewMu_);
  return mons_;
}

// While closed, the index is only stored, without checking; Open clamps it. While open, it is
// checked against a fresh list, and a bad index leaves the current monitor as it was.
base::Status GDI::Select(int index) {
  std::lock_guard lock(mu_);
  if (!screen_) {
    selected_ = index;
    return {};
  }
  std::vector<Monitor> mons = listMonitors();
  if (index < 0 || index >= int(mons.size())) return base::Fail("no such monitor");
  return setup(index);
}

// mu_ is not taken, so a pointer query never waits for a grab.
base::Result<Pointer> GDI::Pointer() {
  CURSORINFO ci;
  if (!cursorNow(ci)) return base::Fail("GetCursorInfo failed");
  return pointerOn(ci, Current());
}

base::Result<PointerShape> GDI::PointerShape() {
  CURSORINFO ci;
  if (!cursorNow(ci)) return base::Fail("GetCursorInfo failed");
  return cursorShape(ci.hCursor);
}

// noCursor_ is atomic, so it can change without mu_. The next Grab follows it.
void GDI::SetPointerInFrame(bool on) { noCursor_ = !on; }

bool GDI::PointerInFrame() { return !noCursor_; }

}  // namespace tovc::capture
