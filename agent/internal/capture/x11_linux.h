// Pure helpers of the X11 screen source (x11_linux.cpp), visible to its
// tests. The source itself comes from NewNative().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture/capture.h"

namespace tovc::capture {

// Orders monitors primary first, then by X, equal X by Y, and numbers them
// by position.
void SortMonitors(std::vector<Monitor>& mons);

// The pointer at virtual-desktop position (px, py) relative to `m`.
Pointer PointerOn(int px, int py, bool shown, std::uint64_t shape, const Monitor& m);

// XFixes cursor pixels (premultiplied 0xAARRGGBB words) as straight-alpha
// RGBA bytes, the form a PNG wants.
std::vector<std::uint8_t> StraightRGBA(std::span<const std::uint32_t> argb);

// A cursor image: premultiplied 0xAARRGGBB words, w × h, with its top-left
// corner at (x, y) in virtual-desktop pixels.
struct CursorPixels {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<std::uint32_t> argb;
};

// Paints `c` over `frame` (source-over), clipped to the frame's bounds.
void PaintCursor(image::RGBA& frame, const CursorPixels& c);

// The X11 source on $DISPLAY (nullptr without one). NewNative uses shared
// memory where the server offers it; `shm` false always copies through
// XGetImage, as on a remote display.
std::shared_ptr<Source> NewX11(bool shm);

}  // namespace tovc::capture
