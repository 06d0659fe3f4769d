// The sender: encodes what the grabber publishes.
#include <algorithm>
#include <thread>
#include <utility>

#include "screen/pipeline.h"
#include "video/nal.h"

namespace tovc::screen {

namespace {

bool hasKeyFrame(const std::vector<video::Unit>& units) {
  return std::ranges::any_of(units, [](const video::Unit& u) {
    auto types = video::NALTypes(u);
    return std::ranges::find(types, video::kNALIDR) != types.end();
  });
}

}  // namespace

sender::sender(pipeline& p)
    : p_(p),
      bw_(dynamic_cast<BitrateTarget*>(p.tr.get())),
      jpeg_(frames::NewEncoder(60, 1920)),
      start_(p.d.timing.now()),
      statAt_(start_ + p.d.timing.stats),
      lastStat_(start_) {}

sender::~sender() { closeEncoder(); }

void sender::run(const base::Ctx& ctx) {
  ctx_ = ctx;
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
    auto until = due_.at() ? std::min(*due_.at(), statAt_) : statAt_;
    if (p_.box.note.Pop(ctx, until)) onFrame();
    if (ctx->Done()) break;
    auto now = p_.d.timing.now();
    if (due_.at() && now >= *due_.at()) onTopoff();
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
  const bool changed = f->changed || due_.what() == pictureDue::owes::picture;
  p_.giveBack(std::move(last_));
  last_ = std::move(f->img);
  if (!changed && repeatLast(*last_, f->capMs)) return;
  if (auto free = budgetWait()) {
    if (changed) due_.held(*free);  // else the picture went already
    return;
  }
  sendFrame(*last_, f->capMs);
  if (changed) due_.sent(p_.d.timing.now(), p_.d.timing);
}

// A changed picture held back by the budget goes first; then the top-offs.
void sender::onTopoff() {
  due_.fired();
  if (!last_ || due_.what() == pictureDue::owes::nothing || !p_.useVideo || p_.d.lv->paused) return;
  if (auto free = budgetWait()) return due_.wait(*free);
  const bool topoff = due_.what() == pictureDue::owes::topoffs;
  sendFrame(*last_, 0, topoff);
  if (topoff) {
    due_.toppedOff(p_.d.timing.now(), p_.d.timing);
  } else {
    due_.sent(p_.d.timing.now(), p_.d.timing);
  }
}

// When a full video frame may go if it must wait for the budget: the
// budget's time, or sooner to read the target again (a fall cuts what is
// owed).
std::optional<base::Clock::time_point> sender::budgetWait() {
  if (!p_.useVideo) return std::nullopt;
  adapt(false);
  const auto now = p_.d.timing.now();
  const auto at = budget_.freeAt(now, curRate_);
  if (at <= now) return std::nullopt;
  return std::min(at, now + p_.d.timing.adaptEvery);
}

void sender::onStats() {
  auto now = p_.d.timing.now();
  fitToLine(now - lastStat_);
  auto m = p_.st.snapshot(now - lastStat_);
  m["preset"] = p_.d.lv->preset();
  p_.sendJson("ctl", m);
  lastStat_ = now;
  statAt_ = now + p_.d.timing.stats;
}

void sender::fitToLine(base::Clock::duration period) {
  const preset pr = current(*p_.d.lv);
  if (pr != ladderFor_) {
    ladderFor_ = pr;
    ladder_.reset(pr.fitsLine ? pr.maxH : 0);
    p_.lineHeight = 0;
  }
  const auto sent = std::exchange(periodBits_, 0);
  if (!p_.useVideo || !bw_) return;
  const auto target = std::int64_t(double(curRate_) * std::chrono::duration<double>(period).count());
  if (!ladder_.looked(p_.d.timing.now(), bw_->TargetBitrate(), sent, target)) return;
  p_.lineHeight = ladder_.height();
  p_.d.lv->poke();  // the grabber fits the next picture to it
}

bool sender::sendFrame(const image::RGBA& img, double capMs, bool topoff) {
  if (p_.useVideo && sendVideo(img, capMs, topoff)) return true;
  return sendStill(img, capMs);
}

// False when video gave up and the frame must go as a still frame.
bool sender::sendVideo(const image::RGBA& img, double capMs, bool topoff) {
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
    enc_.keyAsked();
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
  auto went = units->empty() ? encoderState::went::empty : encoderState::went::whole;
  for (const auto& u : *units) {
    n += std::int64_t(u.size());
    if (!p_.tr->SendVideo(ctx_, u, ts)) {
      went = encoderState::went::failed;
      break;
    }
  }
  enc_.sent(went);
  periodBits_ += n * 8;
  account(*units, n, t0, topoff);
  if (!enc_.failing()) {
    p_.st.add(capMs, encMs, n);
    return true;
  }
  toJPEG("video stream failed");
  return false;
}

// What the budget is owed (encoderState::budget says why).
void sender::account(const std::vector<video::Unit>& units, std::int64_t bytes, base::Clock::time_point t,
                     bool topoff) {
  enc_.made(hasKeyFrame(units), topoff);
  switch (enc_.forBudget()) {
    case encoderState::budget::cleared:
      return budget_.clear(t);
    case encoderState::budget::owed:
      return budget_.spend(bytes, t, curRate_);
    case encoderState::budget::unchanged:
      return;
  }
}

// An unchanged picture goes as the encoder's repeat of the picture it
// encoded last, when it can make one; false when the picture must be
// encoded.
bool sender::repeatLast(const image::RGBA& img, double capMs) {
  auto* rep = dynamic_cast<video::Repeating*>(venc_.get());
  if (!rep || !enc_.repeatable() || !p_.useVideo || p_.needKey) return false;
  if (img.Width() != vw_ || img.Height() != vh_ || frameRate(current(*p_.d.lv), p_.d.fps, false) != vfps_)
    return false;
  auto t0 = p_.d.timing.now();
  auto au = rep->Repeat();
  if (!au) return false;
  auto ts = std::chrono::duration_cast<std::chrono::nanoseconds>(t0 - start_);
  double encMs = msSince(t0, p_.d.timing.now());
  enc_.sent(p_.tr->SendVideo(ctx_, *au, ts) ? encoderState::went::whole : encoderState::went::failed);
  if (enc_.failing()) toJPEG("video stream failed");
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
  enc_.keyAsked();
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
  enc_.closed();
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

}  // namespace tovc::screen
