// The screen pipeline: grabber, mailbox, sender and their console messages.
#include "session/stream_video.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "video/nal.h"
#include "video/pixels.h"

namespace tovc::session {

using namespace std::chrono_literals;

const std::map<std::string, preset> presets = {
    {"auto", {0, 1920, 1080, 1.0, 0}},
    {"sharp", {15, 2560, 1440, 1.6, 0}},
    {"smooth", {0, 1280, 720, 1.0, 0}},
    {"low", {10, 1280, 720, 1.0, 600'000}},
};

preset current(const live& lv) {
  auto it = presets.find(lv.preset());
  return it != presets.end() ? it->second : presets.at("auto");
}

int frameRate(const preset& pr, int configFPS, bool stillFrames) {
  int limit = configFPS < 1 ? 30 : configFPS;
  int fps = pr.fps == 0 || pr.fps > limit ? limit : pr.fps;
  return stillFrames ? std::min(fps, stillFPS) : fps;
}

int VideoBitrateCap(int w, int h, int fps) {
  std::int64_t pixels = std::int64_t(w) * h * fps;
  auto bps = std::int64_t(double(pixels) * 0.12);
  return int(std::clamp<std::int64_t>(bps, 1'000'000, 10'000'000));
}

namespace {

constexpr int minBitrate = 250'000;

// 90 % of the transport's estimate, or nothing when it has none yet.
std::optional<std::int64_t> estimateShare(BitrateTarget* bw) {
  if (!bw) return std::nullopt;
  std::int64_t est = bw->TargetBitrate();
  if (est <= 0) return std::nullopt;
  return est * 9 / 10;
}

}  // namespace

int startBitrate(int w, int h, int fps, BitrateTarget* bw) {
  std::int64_t rate = VideoBitrateCap(w, h, fps);
  if (auto share = estimateShare(bw)) {
    rate = std::min(rate, *share);
  } else if (!bw) {
    rate = std::min<std::int64_t>(rate, 2'500'000);
  }
  return int(std::max<std::int64_t>(rate, minBitrate));
}

int adaptTarget(const preset& pr, int w, int h, int fps, BitrateTarget* bw) {
  auto b = std::int64_t(double(VideoBitrateCap(w, h, fps)) * pr.capScale);
  std::int64_t want = pr.capMax > 0 && pr.capMax < b ? pr.capMax : b;
  if (auto share = estimateShare(bw); share && *share < want) want = *share;
  return int(std::max<std::int64_t>(want, minBitrate));
}

bool bitrateWorthChanging(int want, int cur) {
  if (cur == 0) return true;
  return std::llabs(std::int64_t(want) - cur) * 10 > cur;
}

double roundTo(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  return double(std::int64_t(v * scale + 0.5)) / scale;
}

base::Json shareMsg(bool paused) { return {{"t", "share"}, {"paused", paused}}; }

base::Json curMsg(const capture::Pointer& p, bool recording) {
  return {{"t", "cur"},     {"x", roundTo(p.X, 4)},         {"y", roundTo(p.Y, 4)},
          {"v", p.Visible}, {"s", std::to_string(p.Shape)}, {"f", recording}};
}

base::Json curshapeMsg(const capture::PointerShape& s) {
  return {{"t", "curshape"},
          {"id", std::to_string(s.ID)},
          {"png", base::EncodeStd(s.PNG)},
          {"hx", s.HotX},
          {"hy", s.HotY}};
}

void pointerInFrame(capture::Source* src, const live& lv) {
  if (auto* ps = dynamic_cast<capture::PointerSource*>(src)) {
    ps->SetPointerInFrame(!lv.pointerLocal || lv.recording);
  }
}

// --- statistics ----------------------------------------------------------

void streamStats::add(double capMs, double encMs, std::int64_t bytes) {
  std::lock_guard lock(mu_);
  capMs_ = 0.2 * capMs + 0.8 * capMs_;
  encMs_ = 0.2 * encMs + 0.8 * encMs_;
  frames_++;
  bytes_ += bytes;
}

void streamStats::setCapture(std::string name) {
  std::lock_guard lock(mu_);
  capture_ = std::move(name);
}

void streamStats::setEncoder(std::string name, int w, int h, int fps) {
  std::lock_guard lock(mu_);
  encoder_ = std::move(name);
  w_ = w;
  h_ = h;
  fps_ = fps;
}

void streamStats::setTarget(int bps) {
  std::lock_guard lock(mu_);
  target_ = bps;
}

base::Json streamStats::snapshot(base::Clock::duration per) {
  std::lock_guard lock(mu_);
  double secs = std::chrono::duration<double>(per).count();
  double fps = secs > 0 ? roundTo(double(frames_) / secs, 1) : 0;
  auto kbps = secs > 0 ? std::int64_t(double(bytes_) * 8 / secs / 1000) : 0;
  base::Json j = {{"t", "stats"},
                  {"fps", fps},
                  {"kbps", kbps},
                  {"capMs", roundTo(capMs_, 1)},
                  {"encMs", roundTo(encMs_, 1)},
                  {"encoder", encoder_},
                  {"capture", capture_},
                  {"target", target_ / 1000},
                  {"w", w_},
                  {"h", h_},
                  {"maxFps", fps_}};
  frames_ = 0;
  bytes_ = 0;
  return j;
}

// --- bit budget ----------------------------------------------------------

void bitBudget::drain(base::Clock::time_point now, int bps) {
  if (at_ && now > *at_)
    owed_ = std::max(0.0, owed_ - double(bps) * std::chrono::duration<double>(now - *at_).count());
  at_ = now;
  if (bps > 0 && bps < bps_) owed_ = std::min(owed_, double(bps));
  bps_ = bps;
}

void bitBudget::spend(std::int64_t bytes, base::Clock::time_point now, int bps) {
  drain(now, bps);
  owed_ += double(bytes) * 8;
}

void bitBudget::clear(base::Clock::time_point now) {
  owed_ = 0;
  at_ = now;
}

base::Clock::time_point bitBudget::freeAt(base::Clock::time_point now, int bps) {
  drain(now, bps);
  if (bps <= 0 || owed_ <= bps) return now;
  const std::chrono::duration<double> wait((owed_ - bps) / bps);
  return now + std::chrono::duration_cast<base::Clock::duration>(wait) + 1ms;
}

// --- mailbox and shared state --------------------------------------------

std::optional<grabbed> mailbox::put(grabbed f) {
  std::optional<grabbed> old;
  {
    std::lock_guard lock(mu_);
    old.swap(f_);
    // The sender never saw the replaced frame: a change in it is a change
    // in this one too.
    if (old && old->changed) f.changed = true;
    f_ = std::move(f);
  }
  note.TryPush({});
  return old;
}

bool mailbox::waiting() {
  std::lock_guard lock(mu_);
  return f_.has_value();
}

std::optional<grabbed> mailbox::take() {
  std::lock_guard lock(mu_);
  std::optional<grabbed> f;
  f.swap(f_);
  return f;
}

pipeline::pipeline(screenDeps deps, std::shared_ptr<Transport> transport, bool video)
    : d(std::move(deps)), tr(std::move(transport)), useVideo(video) {
  for (int i = 0; i < poolSlots; ++i) pool.TryPush(nullptr);
}

void pipeline::status(const std::string& text) const {
  if (d.status) d.status(text);
}

void pipeline::sendJson(std::string_view label, const base::Json& m) const {
  std::string text = base::Dump(m);
  (void)tr->Send(label, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true);
}

void pipeline::giveBack(std::unique_ptr<image::RGBA> img) {
  if (img) pool.TryPush(std::move(img));
}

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

double msSince(base::Clock::time_point t0, base::Clock::time_point now) {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(now - t0).count()) / 1000;
}

bool hasKeyFrame(const std::vector<video::Unit>& units) {
  return std::ranges::any_of(units, [](const video::Unit& u) {
    auto types = video::NALTypes(u);
    return std::ranges::find(types, video::kNALIDR) != types.end();
  });
}

}  // namespace

// --- grabber -------------------------------------------------------------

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
  const live& lv = *p_.d.lv;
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

// --- sender --------------------------------------------------------------

sender::sender(pipeline& p)
    : p_(p),
      bw_(dynamic_cast<BitrateTarget*>(p.tr.get())),
      jpeg_(frames::NewEncoder(60, 1920)),
      start_(p.d.timing.now()),
      statAt_(start_ + p.d.timing.stats),
      lastStat_(start_) {}

sender::~sender() { closeEncoder(); }

void sender::run(const base::Ctx& ctx) {
  // Key-frame requests make the grabber publish at once; the frame it
  // publishes then carries the key frame.
  std::jthread keys;
  if (auto kf = p_.tr->KeyframeRequests()) {
    keys = std::jthread([this, ctx, kf] {
      while (kf->Pop(ctx)) {
        p_.needKey = true;
        p_.d.lv->poke();
      }
    });
  }
  for (;;) {
    auto until = topAt_ ? std::min(*topAt_, statAt_) : statAt_;
    if (p_.box.note.Pop(ctx, until)) onFrame();
    if (ctx->Done()) break;
    auto now = p_.d.timing.now();
    if (topAt_ && now >= *topAt_) onTopoff();
    if (now >= statAt_) onStats();
  }
  closeEncoder();
}

void sender::onFrame() {
  auto f = p_.box.take();
  if (!f) return;
  p_.d.lv->poke();  // the grabber may grab the next one while this one is encoded
  if (p_.d.lv->paused) {
    p_.giveBack(std::move(f->img));
    return;
  }
  const bool changed = f->changed || held_;
  p_.giveBack(std::move(last_));
  last_ = std::move(f->img);
  if (!changed && repeatLast(*last_, f->capMs)) return;
  if (overBudget()) {
    held_ = changed;  // a still picture was sent already
    return;
  }
  held_ = false;
  sendFrame(*last_, f->capMs);
  if (changed) {
    // Encode a changed picture again a few times so the encoder can sharpen it.
    topAt_ = p_.d.timing.now() + p_.d.timing.topFirst;
    topoff_ = 3;
  }
}

// A changed picture held back by the budget goes first; then the top-offs.
void sender::onTopoff() {
  topAt_.reset();
  if (!last_ || (!held_ && topoff_ <= 0) || !p_.useVideo || p_.d.lv->paused) return;
  if (overBudget()) return;
  const bool wasHeld = std::exchange(held_, false);
  topoff_ = wasHeld ? 3 : topoff_ - 1;
  refining_ = !wasHeld;
  sendFrame(*last_, 0);
  refining_ = false;
  if (topoff_ > 0) topAt_ = p_.d.timing.now() + (wasHeld ? p_.d.timing.topFirst : p_.d.timing.topNext);
}

// Whether a full video frame must wait for the budget; the top-off timer
// then fires when it may go, or sooner to read the target again (a fall
// cuts what is owed).
bool sender::overBudget() {
  if (!p_.useVideo) return false;
  adapt(false);
  const auto now = p_.d.timing.now();
  const auto at = budget_.freeAt(now, curRate_);
  if (at <= now) return false;
  topAt_ = std::min(at, now + p_.d.timing.adaptEvery);
  return true;
}

void sender::onStats() {
  auto now = p_.d.timing.now();
  auto m = p_.st.snapshot(now - lastStat_);
  m["preset"] = p_.d.lv->preset();
  p_.sendJson("ctl", m);
  lastStat_ = now;
  statAt_ = now + p_.d.timing.stats;
}

bool sender::sendFrame(const image::RGBA& img, double capMs) {
  if (p_.useVideo && sendVideo(img, capMs)) return true;
  return sendStill(img, capMs);
}

// False when video gave up and the frame must go as a still frame.
bool sender::sendVideo(const image::RGBA& img, double capMs) {
  int fps = frameRate(current(*p_.d.lv), p_.d.fps, false);
  if (!venc_ || img.Width() != vw_ || img.Height() != vh_ || fps != vfps_) {
    if (!makeEncoder(img.Width(), img.Height(), fps)) {
      toJPEG("no video encoder on this PC");
      return false;
    }
  }
  adapt(false);
  if (p_.needKey.exchange(false)) {
    venc_->ForceKeyframe();
    keyAsked_ = true;
  }
  auto t0 = p_.d.timing.now();
  auto ts = std::chrono::duration_cast<std::chrono::nanoseconds>(t0 - start_);
  auto units = venc_->Encode(img, ts);
  double encMs = msSince(t0, p_.d.timing.now());
  if (!units) {
    toJPEG("video encoder stopped");
    return false;
  }
  std::int64_t n = 0;
  bool all = true;
  for (const auto& u : *units) {
    n += std::int64_t(u.size());
    if (!p_.tr->SendVideo(u, ts)) {
      sendFails_++;
      all = false;
      break;
    }
  }
  if (all) sendFails_ = 0;
  repeatable_ = all && !units->empty();
  account(*units, n, t0);
  if (sendFails_ < 10) {
    p_.st.add(capMs, encMs, n);
    return true;
  }
  toJPEG("video stream failed");
  return false;
}

// What the budget is owed. The encoder's own rate control carries P frames
// and the key frames asked of it, so those clear the debt: holding pictures
// back for them is what lets a scrolling screen move so far that the next
// picture is new all over, which screen-content mode makes a key frame,
// whose debt holds the next one again. A run of key frames the encoder made
// itself (every picture new, as noise) is what it can't fit: from the
// second on, those are owed. Top-offs say nothing about the motion.
void sender::account(const std::vector<video::Unit>& units, std::int64_t bytes, base::Clock::time_point t) {
  const bool asked = std::exchange(keyAsked_, false);
  if (refining_) return;
  if (asked || !hasKeyFrame(units)) {
    unaskedKeys_ = 0;
    budget_.clear(t);
    return;
  }
  if (unaskedKeys_++ > 0) budget_.spend(bytes, t, curRate_);
}

// An unchanged picture goes as the encoder's repeat of the picture it
// encoded last, when it can make one; false when the picture must be
// encoded.
bool sender::repeatLast(const image::RGBA& img, double capMs) {
  auto* rep = dynamic_cast<video::Repeating*>(venc_.get());
  if (!rep || !repeatable_ || !p_.useVideo || p_.needKey) return false;
  if (img.Width() != vw_ || img.Height() != vh_ || frameRate(current(*p_.d.lv), p_.d.fps, false) != vfps_)
    return false;
  auto t0 = p_.d.timing.now();
  auto au = rep->Repeat();
  if (!au) return false;
  auto ts = std::chrono::duration_cast<std::chrono::nanoseconds>(t0 - start_);
  double encMs = msSince(t0, p_.d.timing.now());
  if (!p_.tr->SendVideo(*au, ts)) {
    sendFails_++;
    repeatable_ = false;
  } else {
    sendFails_ = 0;
  }
  if (sendFails_ >= 10) toJPEG("video stream failed");
  p_.st.add(capMs, encMs, std::int64_t(au->size()));
  return true;
}

bool sender::makeEncoder(int w, int h, int fps) {
  closeEncoder();
  if (!p_.d.newVideo) return false;
  auto made = p_.d.newVideo(video::Options{w, h, fps, startBitrate(w, h, fps, bw_)});
  if (!made || !*made) return false;
  venc_ = std::move(*made);
  vw_ = w;
  vh_ = h;
  vfps_ = fps;
  // Its first frame is a key frame; the grabber needn't publish for it.
  venc_->ForceKeyframe();
  keyAsked_ = true;
  curRate_ = 0;
  auto* named = dynamic_cast<video::Named*>(venc_.get());
  p_.st.setEncoder(named ? named->Name() : "H.264", w, h, fps);
  adapt(true);
  return true;
}

bool sender::sendStill(const image::RGBA& img, double capMs) {
  if (p_.tr->Buffered() > screenBacklogLimit) return false;  // let the channel drain
  auto t0 = p_.d.timing.now();
  auto chunks = jpeg_.Encode(img);
  double encMs = msSince(t0, p_.d.timing.now());
  if (!chunks) return false;
  std::int64_t n = 0;
  for (const auto& c : *chunks) {
    n += std::int64_t(c.size());
    if (!p_.tr->SendScreen(c)) break;
  }
  p_.st.setEncoder("JPEG (basic mode)", img.Width(), img.Height(), stillFPS);
  p_.st.add(capMs, encMs, n);
  return true;
}

void sender::toJPEG(const std::string& why) {
  closeEncoder();
  p_.useVideo = false;
  p_.d.lv->poke();  // the picture is made again for still frames
  p_.status("Using basic picture mode (" + why + ").");
}

void sender::closeEncoder() {
  if (venc_) (void)venc_->Close();
  venc_.reset();
  repeatable_ = false;
}

void sender::adapt(bool force) {
  auto* setter = dynamic_cast<video::BitrateSetter*>(venc_.get());
  if (!setter) return;
  auto now = p_.d.timing.now();
  if (!force && lastAdapt_ && now - *lastAdapt_ < p_.d.timing.adaptEvery) return;
  lastAdapt_ = now;
  int want = adaptTarget(current(*p_.d.lv), vw_, vh_, vfps_, bw_);
  if (!force && !bitrateWorthChanging(want, curRate_)) return;
  setter->SetBitrate(want);
  curRate_ = want;
  p_.st.setTarget(want);
}

// --- the capture task ----------------------------------------------------

screenDeps screenDepsOf(runner& r) {
  screenDeps d;
  d.source = r.cfg.Source;
  d.newVideo = r.cfg.NewVideo;
  d.fps = r.cfg.FPS;
  d.lv = r.live_;
  if (auto ui = r.cfg.Notify) d.status = [ui](const std::string& text) { ui->Status(text); };
  d.has = [&r](const std::string& perm) { return r.perms.Has(perm); };
  d.techName = r.techName;
  return d;
}

void captureLoop(const base::Ctx& ctx, std::shared_ptr<Transport> tr, const screenDeps& d) {
  auto status = [&d](const std::string& text) {
    if (d.status) d.status(text);
  };
  (void)tr->ScreenOpen()->Pop(ctx);  // closed once the channel is open
  if (ctx->Done()) return;
  if (!d.has || !d.has("view")) return;
  if (!d.source) {
    status("Screen capture failed: no screen source in this build");
    return;
  }
  if (auto s = d.source->Open(); !s) {
    status("Screen capture failed: " + s.error().Text());
    return;
  }
  pointerInFrame(d.source.get(), *d.lv);
  status("Your screen is being shared with " + d.techName +
         " from Tovrin. Close this window to end the session.");

  auto* watcher = dynamic_cast<capture::ChangeWatcher*>(d.source.get());
  if (watcher) watcher->OnChange([lv = d.lv] { lv->poke(); });
  auto [pctx, cancel] = base::WithCancel(ctx);
  pipeline p(d, tr, tr->HasVideo() && bool(d.newVideo));
  {
    std::jthread grab([&p, pctx] { grabber(p).run(pctx); });
    std::jthread send([&p, pctx] { sender(p).run(pctx); });
  }
  cancel();
  if (watcher) watcher->OnChange(nullptr);
}

}  // namespace tovc::session
