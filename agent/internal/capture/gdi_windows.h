// The Windows screen sources: GDI (BitBlt of one monitor, the monitor list and
// the pointer) and Native (desktop duplication, falling back to GDI frame by
// frame), with the pointer helpers both use.
//
// Locks, always taken in this order: Native's, then GDI's, then the monitor
// enumeration's.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "capture/capture.h"

namespace tovc::capture {

// Every monitor, primary first, then by X and Y; Index is the position.
std::vector<Monitor> listMonitors();

// GetCursorInfo with the structure size set; false when the call fails.
bool cursorNow(CURSORINFO& ci);
// The pointer (its hot spot) relative to monitor m.
Pointer pointerOn(const CURSORINFO& ci, const Monitor& m);

// A pointer image with straight alpha (RGBA) and its hot spot.
struct cursorImg {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
  int hotX = 0, hotY = 0;
};
// Renders cursor h on black and on white and recovers its straight alpha.
base::Result<cursorImg> cursorImage(HCURSOR h);
// cursorImage as a PNG.
base::Result<PointerShape> cursorShape(HCURSOR h);
// The straight-alpha RGBA pixels of a drawing whose BGRA pixels on black and
// on white are given; inverting pixels come out opaque dark grey.
std::vector<std::uint8_t> straightAlpha(std::span<const std::uint8_t> onBlack,
                                        std::span<const std::uint8_t> onWhite);

class GDI final : public Source, public MultiMonitor, public PointerSource {
 public:
  GDI() = default;
  ~GDI() override { (void)Close(); }

  base::Status Open() override;
  base::Status Grab(image::RGBA& frame) override;
  base::Status Close() override;

  Monitor Current() override;
  std::vector<Monitor> Monitors() override;
  base::Status Select(int index) override;

  base::Result<capture::Pointer> Pointer() override;
  base::Result<capture::PointerShape> PointerShape() override;
  void SetPointerInFrame(bool on) override;
  bool PointerInFrame();

 private:
  base::Status setup(int index);
  void freeBitmap();
  void drawCursor(const Monitor& m);

  std::mutex mu_;
  HDC screen_ = nullptr;
  HDC mem_ = nullptr;
  HBITMAP bmp_ = nullptr, old_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  // Written under mu_ and viewMu_; Current and Monitors take viewMu_ alone,
  // so that a pointer query never waits for a grab or a monitor switch.
  std::mutex viewMu_;
  std::vector<Monitor> mons_;
  Monitor cur_;
  int selected_ = 0;
  std::atomic<bool> noCursor_{false};
};

}  // namespace tovc::capture
