// Native: duplication when it delivers, GDI for every other frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/dxgi_windows.h"

namespace tovc::capture {

// Sentinel for "no new image". Grab and TakeChanged tell it apart from a lost duplication with Is.
const base::Error errNoChange = base::Error::New("no change");

Native::Native(DuplFactory make, Now now) : make_(std::move(make)), now_(std::move(now)) {}

base::Status Native::Grab(image::RGBA& frame) {
  const Monitor m = gdi_.Current();
  std::lock_guard lock(mu_);
  // Duplication is tried only strictly after the pause end dxOff_. At that exact instant it is
  // still paused.
  if (now_() > dxOff_) {
    if (dx_ && dxFor_ != m) dx_.reset();  // another monitor now: not a failure
    if (!dx_) {
      auto made = make_(m);
      if (made) {
        dx_ = std::move(*made);
        dxFor_ = m;
      } else {
        dxFailed();
      }
    }
    if (dx_) {
      const image::RGBA* img = nullptr;
      base::Status st = dx_->grab(img);
      bool noChange = !st && st.error().Is(errNoChange);
      // Success, or no change once an image has been delivered, uses that image and resets the
      // failure count. No change before any image falls through to GDI without counting a failure.
      if (st || (noChange && img)) {
        fails_ = 0;
        usingDX_ = true;
        finish(*img, m, frame);
        return {};
      }
      if (!noChange) {
        dx_.reset();
        dxFailed();
      }
    }
  }
  usingDX_ = false;
  return gdi_.Grab(frame);
}

// Whether the duplication has a new desktop image, which it then holds for
// the next Grab; anything else (GDI, another monitor, a lost duplication,
// the pointer put in or out) may have changed.
bool Native::TakeChanged() {
  if (repaint_.exchange(false)) return true;
  const Monitor m = gdi_.Current();
  std::lock_guard lock(mu_);
  // GDI frames, a missing duplication, or one made for another monitor cannot tell, so they report
  // a change.
  if (!usingDX_ || !dx_ || dxFor_ != m) return true;
  const image::RGBA* img = nullptr;
  const base::Status st = dx_->grab(img);
  // Any error other than no change, such as a loss, counts as a change.
  return st || !st.error().Is(errNoChange);
}

void Native::SetPointerInFrame(bool on) {
  if (gdi_.PointerInFrame() != on) repaint_ = true;
  gdi_.SetPointerInFrame(on);
}

// After kDuplFailures failures in a row, duplication is skipped until kDuplPause from now. The
// counter restarts, so the next attempt gets a full run again.
void Native::dxFailed() {
  if (++fails_ < kDuplFailures) return;
  fails_ = 0;
  dxOff_ = now_() + kDuplPause;
}

void Native::finish(const image::RGBA& src, const Monitor& m, image::RGBA& frame) {
  frame.Reset(image::MakeRect(m.X, m.Y, m.X + m.W, m.Y + m.H));
  // Copying the smaller of the two byte counts keeps a mismatched source from running past either
  // buffer.
  std::size_t have = std::size_t(src.Stride()) * std::size_t(std::max(0, src.Height()));
  std::size_t want = std::size_t(frame.Stride()) * std::size_t(std::max(0, frame.Height()));
  std::memcpy(frame.Data(), src.Data(), std::min(have, want));
  if (gdi_.PointerInFrame()) paintPointer(frame, m);
}

void Native::paintPointer(image::RGBA& frame, const Monitor& m) {
  CURSORINFO ci;
  if (!cursorNow(ci)) return;
  capture::Pointer p = pointerOn(ci, m);
  if (!p.Visible) return;
  auto it = shapes_.find(p.Shape);
  if (it == shapes_.end()) {
    auto img = cursorImage(ci.hCursor);
    if (!img) return;
    // The cache is emptied only once it holds more than kMaxShapes, so it peaks at kMaxShapes + 1
    // and then drops to 1 with the new shape.
    if (shapes_.size() > kMaxShapes) shapes_.clear();
    it = shapes_.emplace(p.Shape, std::move(*img)).first;
  }
  const cursorImg& c = it->second;
  // p.X and p.Y are fractions of the monitor: 0.5 on a width of 1920 gives column 960, minus the
  // hot spot.
  blendOver(frame, c, int(std::trunc(m.W * p.X)) - c.hotX, int(std::trunc(m.H * p.Y)) - c.hotY);
}

// Source-over with straight alpha, clipped to dst. At alpha 51 over 100, a channel becomes (s × 51
// + 100 × 204) / 255: 80 for s = 0. Destination alpha becomes a + d × (255 − a) / 255.
void blendOver(image::RGBA& dst, const cursorImg& src, int x, int y) {
  int x0 = std::max(0, x), y0 = std::max(0, y);
  int x1 = std::min(dst.Width(), x + src.w), y1 = std::min(dst.Height(), y + src.h);
  for (int row = y0; row < y1; row++) {
    std::uint8_t* d = dst.Data() + std::ptrdiff_t(row) * dst.Stride() + std::ptrdiff_t(x0) * 4;
    const std::uint8_t* s = &src.rgba[(std::size_t(row - y) * src.w + (x0 - x)) * 4];
    for (int col = x0; col < x1; col++, d += 4, s += 4) {
      int a = s[3];
      for (int c = 0; c < 3; c++) d[c] = std::uint8_t((s[c] * a + d[c] * (255 - a)) / 255);
      d[3] = std::uint8_t(a + d[3] * (255 - a) / 255);
    }
  }
}

base::Status Native::Close() {
  std::lock_guard lock(mu_);
  dx_.reset();
  return gdi_.Close();
}

// Reports which path produced the most recent frame.
std::string Native::Name() {
  std::lock_guard lock(mu_);
  return usingDX_ ? "DXGI" : "GDI";
}

std::size_t Native::cachedShapes() {
  std::lock_guard lock(mu_);
  return shapes_.size();
}

std::shared_ptr<Source> NewNative() { return std::make_shared<Native>(); }

}  // namespace tovc::capture
