// The grabber: one pass per tick or wake-up.
#include <algorithm>
#include <cstring>

#include "screen/pipeline.h"
#include "video/pixels.h"

namespace tovc::screen {

using namespace std::chrono_literals;

namespace {

std::size_t rowBytes(const image::RGBA& img) { return std::size_t(img.Width()) * 4; }

bool samePixels(const std::vector<std::uint8_t>& prev, const image::RGBA& pic) {
  std::size_t row = rowBytes(pic);
  if (prev.size() != row * std::size_t(pic.Height())) return false;
  const std::uint8_t* p = prev.data();
  for (int y = pic.Bounds().min.y; y < pic.Bounds().max.y; ++y, p += row) {
    if (std::memcmp(p, pic.Row(y), row) != 0) return false;
  }
  return true;
}

void copyPixels(const image::RGBA& from, std::uint8_t* to, std::size_t toStride) {
  std::size_t row = rowBytes(from);
  for (int y = from.Bounds().min.y; y < from.Bounds().max.y; ++y, to += toStride) {
    std::memcpy(to, from.Row(y), row);
  }
}

}  // namespace

void grabber::run(const base::Ctx& ctx) {
  auto period = p_.d.timing.firstTick;
  auto next = p_.d.timing.now() + period;
  for (;;) {
    int fps = frameRate(current(*p_.d.lv), p_.d.fps, !p_.useVideo);
    if (fps != curFPS_) {
      curFPS_ = fps;
      period = std::chrono::duration_cast<base::Clock::duration>(1s) / fps;
      next = p_.d.timing.now() + period;
    }
    auto woke = p_.d.lv->wake.Pop(ctx, next);
    if (ctx->Done()) return;
    auto now = p_.d.timing.now();
    if (woke) {
      // A change is grabbed at once, but not sooner than a period after the
      // last pass; a key-frame request never waits, nor a grab put off
      // until the sender took its frame (that frame is a period old).
      const bool senderFree = deferred_ && !p_.box.waiting();
      if (!senderFree && !p_.needKey && lastPass_ && now < *lastPass_ + period) {
        next = *lastPass_ + period;
        continue;
      }
      next = now + period;
    } else {
      next += period;
      if (next < now) next = now + period;
    }
    lastPass_ = now;
    pass();
    if (idle_) next = std::max(next, *lastPush_ + p_.d.timing.republish);
  }
}

void grabber::pass() {
  idle_ = false;
  deferred_ = false;
  auto& lv = *p_.d.lv;
  if (lv.paused) {
    if (!wasPaused_) p_.sendJson("ctl", shareMsg(true));
    wasPaused_ = true;
    return;
  }
  if (wasPaused_) {
    wasPaused_ = false;
    p_.needKey = true;
    p_.sendJson("ctl", shareMsg(false));
    prev_.clear();
  }
  // Without pointer events the pointer is looked at on every pass; with
  // them, after a move and with each republish (a warp makes no event).
  const bool pointerEvent = watcher_ && watcher_->TakePointerMoved();
  pointerDirty_ = pointerDirty_ || !watcher_ || pointerEvent || republishDue();
  if (pointerDirty_) sendPointer();
  // A grab over a frame the sender hasn't taken would be thrown away; the
  // sender wakes the grabber when it takes it.
  if (p_.box.waiting()) {
    deferred_ = true;
    return;
  }
  switch (grabDue()) {
    case due::nothing:
      idle_ = !pointerEvent;
      return;
    case due::republish:
      return republish();
    case due::grab:
      break;
  }

  double capMs = 0;
  if (!grab(capMs)) return;
  if (auto* named = dynamic_cast<capture::Named*>(p_.d.source.get())) p_.st.setCapture(named->Name());
  bool same = samePixels(prev_, *pic_);
  auto now = p_.d.timing.now();
  if (same && !p_.needKey && lastPush_ && now - *lastPush_ < p_.d.timing.republish) return;
  publish(capMs, same);
}

void grabber::sendPointer() {
  auto* ps = dynamic_cast<capture::PointerSource*>(p_.d.source.get());
  if (!ps || !p_.d.lv->pointerLocal) return;
  auto ptr = ps->Pointer();
  if (!ptr || *ptr == lastPtr_) return;
  if (ptr->Shape != 0 && !shapesSent_.contains(ptr->Shape)) {
    // A failed or mismatching shape is tried again on the next change.
    auto shape = ps->PointerShape();
    if (shape && shape->ID == ptr->Shape) {
      shapesSent_.insert(ptr->Shape);
      p_.sendJson("ctl", curshapeMsg(*shape));
    }
  }
  p_.sendJson("ptr", curMsg(*ptr, p_.d.lv->recording));
  lastPtr_ = *ptr;
}

// A source that watches for changes is grabbed only after one, for a key
// frame, when the pointer painted into its frames moved, or on every few
// republishes; a still screen is otherwise republished from the copy
// already held. Any other source is grabbed on every pass.
grabber::due grabber::grabDue() {
  if (!watcher_) return due::grab;
  const bool changed = watcher_->TakeChanged();
  const bool moved = pointerDirty_ && pointerMovedInFrame();
  pointerDirty_ = false;
  // A new preset or the move to still frames wants the picture made again.
  const bool grab =
      changed || moved || p_.needKey || !lastPush_ || prev_.empty() || fittingNow() != prevFitting_;
  if (!grab && !republishDue()) return due::nothing;
  if (grab || ++republishes_ >= republishesPerGrab) {
    republishes_ = 0;
    return due::grab;
  }
  return due::republish;
}

bool grabber::republishDue() const {
  return lastPush_ && p_.d.timing.now() - *lastPush_ >= p_.d.timing.republish;
}

bool grabber::pointerMovedInFrame() {
  const Live& lv = *p_.d.lv;
  auto* ps = dynamic_cast<capture::PointerSource*>(p_.d.source.get());
  if (!ps || (lv.pointerLocal && !lv.recording)) return false;
  auto ptr = ps->Pointer();
  if (!ptr || *ptr == framePtr_) return false;
  framePtr_ = *ptr;
  return true;
}

grabber::fitting grabber::fittingNow() const {
  if (!p_.useVideo) return {};
  auto pr = current(*p_.d.lv);
  return {true, pr.maxW, pr.maxH};
}

// Grabs and, for video, fits the frame to the preset; pic_ is the result.
bool grabber::grab(double& capMs) {
  auto t0 = p_.d.timing.now();
  if (!p_.d.source->Grab(frame_)) return false;
  pic_ = &frame_;
  // The preset is read once: one changed during the pass is made next pass.
  picFitting_ = fittingNow();
  if (picFitting_.video) {
    auto [w, h] = video::FitSize(frame_.Width(), frame_.Height(), picFitting_.maxW, picFitting_.maxH);
    pic_ = &video::ScaleInto(scaled_, frame_, w, h);
  }
  capMs = msSince(t0, p_.d.timing.now());
  return !pic_->Bounds().Empty();
}

void grabber::publish(double capMs, bool same) {
  auto img = slotFor(pic_->Bounds());
  if (!img) return;  // every buffer is in use: drop this frame
  copyPixels(*pic_, img->Data(), std::size_t(img->Stride()));
  prev_.resize(rowBytes(*pic_) * std::size_t(pic_->Height()));
  copyPixels(*pic_, prev_.data(), rowBytes(*pic_));
  prevBounds_ = pic_->Bounds();
  prevFitting_ = picFitting_;
  put({std::move(img), !same, capMs});
}

// The last published picture once more, from its copy.
void grabber::republish() {
  auto img = slotFor(prevBounds_);
  if (!img) return;
  const std::size_t row = std::size_t(prevBounds_.Dx()) * 4;
  const std::uint8_t* from = prev_.data();
  for (int y = prevBounds_.min.y; y < prevBounds_.max.y; ++y, from += row)
    std::memcpy(img->Row(y), from, row);
  put({std::move(img), false, 0});
}

std::unique_ptr<image::RGBA> grabber::slotFor(const image::Rect& r) {
  auto slot = p_.pool.TryPop();
  if (!slot) return nullptr;
  auto img = std::move(*slot);
  if (!img || img->Bounds() != r) img = std::make_unique<image::RGBA>(r);
  return img;
}

void grabber::put(grabbed f) {
  if (auto old = p_.box.put(std::move(f))) p_.giveBack(std::move(old->img));
  lastPush_ = p_.d.timing.now();
}

}  // namespace tovc::screen
