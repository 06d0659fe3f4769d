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
  int fps = 0;
  for (;;) {
    if (int want = frameRate(current(*p_.d.lv), p_.d.fps, !p_.useVideo); want != fps) {
      fps = want;
      st_.rate(p_.d.timing.now(), std::chrono::duration_cast<base::Clock::duration>(1s) / fps);
    }
    auto woke = p_.d.lv->wake.Pop(ctx, st_.nextPass());
    if (ctx->Done()) return;
    auto now = p_.d.timing.now();
    if (!woke) {
      st_.ticked(now);
    } else if (!st_.woken(now, p_.needKey, !p_.box.waiting())) {
      continue;
    }
    pass();
  }
}

void grabber::pass() {
  if (p_.d.lv->paused) {
    if (st_.paused()) p_.sendJson("ctl", shareMsg(true));
    return;
  }
  if (st_.resumed()) {
    p_.needKey = true;
    p_.sendJson("ctl", shareMsg(false));
  }
  // Without pointer events the pointer is looked at on every pass; with
  // them, after a move and with each republish (a warp makes no event).
  const auto now = p_.d.timing.now();
  const bool pointerEvent = watcher_ && watcher_->TakePointerMoved();
  if (st_.pointerDue(!watcher_, pointerEvent, now)) sendPointer();
  // A grab over a frame the sender hasn't taken would be thrown away; the
  // sender wakes the grabber when it takes it.
  if (p_.box.waiting()) return st_.deferred();
  switch (grabDue(now)) {
    case grabState::due::nothing:
      return st_.nothingDue(pointerEvent);
    case grabState::due::republish:
      return republish();
    case grabState::due::grab:
      break;
  }

  double capMs = 0;
  if (!grab(capMs)) return;
  if (auto* named = dynamic_cast<capture::Named*>(p_.d.source.get())) p_.st.setCapture(named->Name());
  const bool same = st_.hasCopy() && samePixels(prev_, *pic_);
  if (st_.publishes(same, p_.needKey, p_.d.timing.now())) publish(capMs, same);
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
// frame, when the pointer painted into its frames moved, when the picture is
// to be made for another preset or for still frames, or on every few
// republishes; a still screen is otherwise republished from the copy
// already held. Any other source is grabbed on every pass.
grabState::due grabber::grabDue(base::Clock::time_point now) {
  if (!watcher_) return grabState::due::grab;
  const bool changed = watcher_->TakeChanged();
  const bool moved = st_.pointerLooked() && pointerMovedInFrame();
  return st_.watched(changed || moved || p_.needKey || fittingNow() != prevFitting_, now);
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
  const int h = p_.lineHeight.load();
  if (h > 0 && h < pr.maxH) return {true, pr.maxW * h / pr.maxH, h};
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
  st_.published(p_.d.timing.now());
}

}  // namespace tovc::screen
