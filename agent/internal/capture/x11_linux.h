// The X11 screen source: XRandR monitors, MIT-SHM (or XGetImage) frames and
// the XFixes pointer. Declared here for its tests; the rest of the agent
// gets it from NewNative().
//
// Threads: the source owns one Display connection, and every call on it is
// made under the source's lock, so all operations may be called from any
// thread. Grab holds the lock for one frame copy.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <mutex>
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

class X11Source final : public Source, public MultiMonitor, public PointerSource, public Named {
 public:
  // Takes ownership of `dpy`.
  explicit X11Source(Display* dpy);
  ~X11Source() override;
  X11Source(const X11Source&) = delete;
  X11Source& operator=(const X11Source&) = delete;

  base::Status Open() override;
  base::Status Grab(image::RGBA& frame) override;
  base::Status Close() override;

  Monitor Current() override;
  std::vector<Monitor> Monitors() override;
  base::Status Select(int index) override;

  base::Result<capture::Pointer> Pointer() override;
  base::Result<capture::PointerShape> PointerShape() override;
  void SetPointerInFrame(bool on) override;

  std::string Name() override { return "X11"; }

 private:
  std::vector<Monitor> listMonitors();
  base::Status setup(int index);
  bool makeShmImage(const Monitor& m);
  void freeImage();
  bool copyScreen(image::RGBA& frame);
  void paintPointer(image::RGBA& frame);

  std::mutex mu_;
  Display* dpy_;  // owned; used only under mu_
  Window root_;
  bool hasRandr15_ = false;
  bool hasFixes_ = false;
  bool hasShm_ = false;
  bool open_ = false;
  XImage* shmImg_ = nullptr;  // the MIT-SHM capture image, when shared memory works
  XShmSegmentInfo shm_{};
  std::vector<Monitor> mons_;
  Monitor cur_;
  int selected_ = 0;
  bool noCursor_ = false;
};

}  // namespace tovc::capture
