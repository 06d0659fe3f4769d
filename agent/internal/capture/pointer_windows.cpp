// The mouse pointer: where it is, and its image with straight alpha.
#include <algorithm>
#include <cstring>

#include "capture/gdi_windows.h"
#include "png/png.h"

namespace tovc::capture {

namespace {

// cursorImage rejects any side larger than this before it draws, which caps each of the two BGRA
// buffers at 256 × 256 × 4 bytes.
constexpr int kMaxCursorSide = 256;
// Inverting pixels have no colour of their own, so they come out as this opaque dark grey.
constexpr std::uint8_t kInvertGrey = 32;

// Draws cursor h at w × hgt onto black or white; BGRA pixels, top-down.
base::Result<std::vector<std::uint8_t>> drawCursorOn(HCURSOR h, int w, int hgt, bool white) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return base::Fail("no DC");
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // A negative height makes the DIB top-down, so the first row in `out` is the cursor's top row.
  bi.bmiHeader.biHeight = -hgt;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) {
    if (dib) DeleteObject(dib);
    DeleteDC(dc);
    return base::Fail("no DIB");
  }
  std::size_t n = std::size_t(w) * std::size_t(hgt) * 4;
  HGDIOBJ old = SelectObject(dc, dib);
  // Only the white pass fills the bitmap before drawing; the black pass draws onto the section as
  // CreateDIBSection left it.
  if (white) std::memset(bits, 255, n);
  DrawIconEx(dc, 0, 0, h, w, hgt, 0, nullptr, DI_NORMAL);
  // GDI may batch drawing calls; flushing ensures the cursor is in `bits` before the bytes are
  // copied.
  GdiFlush();
  auto* p = static_cast<const std::uint8_t*>(bits);
  std::vector<std::uint8_t> out(p, p + n);
  // The DIB is selected back out before DeleteObject, because a bitmap still selected into a DC is
  // not deleted.
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
  return out;
}

}  // namespace

bool cursorNow(CURSORINFO& ci) {
  // GetCursorInfo requires cbSize to be set; a false return leaves `ci` zeroed apart from that.
  ci = {};
  ci.cbSize = sizeof ci;
  return GetCursorInfo(&ci) != 0;
}

Pointer pointerOn(const CURSORINFO& ci, const Monitor& m) {
  Pointer p;
  p.Shape = reinterpret_cast<std::uintptr_t>(ci.hCursor);
  // On a zero-sized monitor only Shape is set, and X, Y and Visible keep their defaults.
  if (m.W <= 0 || m.H <= 0) return p;
  // Example: screen x 1500 on a monitor at X 1280 with W 1920 gives (1500 − 1280) / 1920 ≈ 0.115.
  p.X = double(ci.ptScreenPos.x - m.X) / m.W;
  p.Y = double(ci.ptScreenPos.y - m.Y) / m.H;
  p.Visible = (ci.flags & CURSOR_SHOWING) && ci.hCursor && p.X >= 0 && p.X <= 1 && p.Y >= 0 && p.Y <= 1;
  return p;
}

std::vector<std::uint8_t> straightAlpha(std::span<const std::uint8_t> onBlack,
                                        std::span<const std::uint8_t> onWhite) {
  // Only whole pixels common to both spans are converted; any trailing bytes are dropped.
  std::size_t n = std::min(onBlack.size(), onWhite.size()) / 4;
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; i++) {
    const std::uint8_t* k = &onBlack[i * 4];
    const std::uint8_t* w = &onWhite[i * 4];
    std::uint8_t* o = &out[i * 4];
    // A pixel with colour c and alpha a draws as c·a/255 on black and as that plus 255 − a on
    // white. The difference is therefore 0 where the pixel is opaque and 255 where it is
    // transparent.
    int d[3] = {w[0] - k[0], w[1] - k[1], w[2] - k[2]};
    if (d[0] < 0 && d[1] < 0 && d[2] < 0) {  // inverts what lies under it: no colour shows that
      o[0] = o[1] = o[2] = kInvertGrey;
      o[3] = 255;
      continue;
    }
    // Example: blue 60 on black and 160 on white gives d 100 and alpha 155; below, 60 · 255 / 155
    // gives a straight blue of 98.
    int alpha = 255 - std::max({0, d[0], d[1], d[2]});
    // The pixel keeps the zeros that `out` was created with.
    if (alpha == 0) continue;  // fully transparent
    // k is the colour premultiplied by alpha; undo that.
    o[0] = std::uint8_t(std::min(255, k[2] * 255 / alpha));
    o[1] = std::uint8_t(std::min(255, k[1] * 255 / alpha));
    o[2] = std::uint8_t(std::min(255, k[0] * 255 / alpha));
    o[3] = std::uint8_t(alpha);
  }
  return out;
}

base::Result<cursorImg> cursorImage(HCURSOR h) {
  if (!h) return base::Fail("no cursor");
  ICONINFO ii{};
  // GetIconInfo hands back bitmaps that the caller must delete; `del` deletes them on every return
  // path below.
  if (!GetIconInfo(h, &ii)) return base::Fail("GetIconInfo failed");
  struct deleter {
    ICONINFO& ii;
    ~deleter() {
      if (ii.hbmMask) DeleteObject(ii.hbmMask);
      if (ii.hbmColor) DeleteObject(ii.hbmColor);
    }
  } del{ii};
  BITMAP bm{};
  if (!GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm))
    return base::Fail("GetObject failed");
  // Without a colour bitmap the cursor is monochrome, and its mask holds two stacked halves, so
  // the drawn height is half the mask's height.
  int w = bm.bmWidth, hgt = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  if (w <= 0 || hgt <= 0 || w > kMaxCursorSide || hgt > kMaxCursorSide) return base::Fail("odd cursor size");
  auto black = drawCursorOn(h, w, hgt, false);
  if (!black) return std::unexpected(black.error());
  auto white = drawCursorOn(h, w, hgt, true);
  if (!white) return std::unexpected(white.error());
  return cursorImg{w, hgt, straightAlpha(*black, *white), int(ii.xHotspot), int(ii.yHotspot)};
}

base::Result<PointerShape> cursorShape(HCURSOR h) {
  auto img = cursorImage(h);
  if (!img) return std::unexpected(img.error());
  auto file = png::Encode(img->w, img->h, img->rgba);
  if (!file) return std::unexpected(file.error());
  // The id is the handle value, the same value pointerOn puts in Pointer::Shape, so a caller can
  // match a shape to a pointer.
  return PointerShape{reinterpret_cast<std::uintptr_t>(h), std::move(*file), img->hotX, img->hotY};
}

}  // namespace tovc::capture
