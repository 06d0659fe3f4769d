// A hardware encoder that fails or stops producing output is replaced by the
// software one, for good.
#include "video/mf_windows.h"

namespace tovc::video {

fallback::fallback(std::unique_ptr<Encoder> hw, Options o, SoftStarter soft)
    : cur_(std::move(hw)), opts_(o), startSoft_(std::move(soft)) {}

base::Result<std::vector<Unit>> fallback::Encode(const image::RGBA& img, std::chrono::nanoseconds ts) {
  auto r = cur_->Encode(img, ts);
  // A non-empty result resets the count, and each empty success from hardware adds one, so
  // kMaxEmpty empty frames in a row count as a failure, just as an error does.
  if (r && !r->empty()) {
    empty_ = 0;
  } else if (r && !soft_) {
    empty_++;
  }
  if (soft_ || (r && empty_ < kMaxEmpty)) return r;

  std::string why = r ? "no output" : r.error().Text();
  (void)cur_->Close();
  Options o = opts_;
  // The last SetBitrate value, if one came, replaces the starting bitrate so software begins at
  // the current target.
  if (rate_ > 0) o.Bitrate = rate_;
  auto s = startSoft_(o);
  if (!s)
    return base::Fail(
        base::Error::Wrap("hardware encoder failed (" + why + ") and software didn't start: ", s.error()));
  cur_ = std::move(*s);
  soft_ = true;
  // The software stream shares no references with the hardware one, so its first frame must be a
  // key frame.
  cur_->ForceKeyframe();
  return cur_->Encode(img, ts);
}

void fallback::SetBitrate(int bps) {
  rate_ = bps;
  if (auto* b = dynamic_cast<BitrateSetter*>(cur_.get())) b->SetBitrate(bps);
}

std::string fallback::Name() const {
  if (auto* n = dynamic_cast<const Named*>(cur_.get())) return n->Name();
  return "H.264";
}

}  // namespace tovc::video
