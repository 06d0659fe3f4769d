// The picture height a narrow line leaves.
#include <algorithm>

#include "screen/state.h"

namespace tovc::screen {

namespace {

using namespace std::chrono_literals;

constexpr int ladderRungs[] = {720, 540};
constexpr base::Clock::duration firstTrialWait = 10s, lastTrialWait = 80s;
// A trial undone this soon failed.
constexpr base::Clock::duration trialProof = 15s;

}  // namespace

void sizeLadder::reset(int top) {
  rungs_ = {top};
  for (int h : ladderRungs) {
    if (top > 0 && h < top) rungs_.push_back(h);
  }
  rung_ = 0;
  downRun_ = upRun_ = 0;
  lastUp_ = false;
  steppedAt_.reset();
  lastBusy_.reset();
  trialWait_ = firstTrialWait;
}

// About 0.8 bit per pixel and second: 1.7 Mbit/s at 1080p, 740 kbit/s at
// 720p, where scrolling text keeps near 30 frames/s at a fine quantiser.
int sizeLadder::need(int h) {
  const std::int64_t w = std::int64_t(h) * 16 / 9;
  return int(w * h * 8 / 10);
}

bool sizeLadder::looked(base::Clock::time_point now, int estimate, std::int64_t sentBits,
                        std::int64_t targetBits) {
  if (estimate <= 0 || rungs_.size() < 2) return false;
  const bool over = targetBits > 0 && sentBits * 100 > targetBits * 105;
  if (sentBits * 2 >= targetBits) lastBusy_ = now;
  downRun_ = over && estimate < need(rungs_[rung_]) ? downRun_ + 1 : 0;
  if (downRun_ >= 2 && rung_ + 1 < rungs_.size()) return step(carried(estimate, rungs_.size() - 1), now);
  if (rung_ == 0) return false;
  upRun_ = estimate >= need(rungs_[rung_ - 1]) ? upRun_ + 1 : 0;
  if (upRun_ >= 3) return step(carried(estimate, rung_ - 1), now);
  const auto quietSince = std::max(lastBusy_.value_or(*steppedAt_), *steppedAt_);
  if (now - quietSince >= trialWait_) return step(rung_ - 1, now);
  return false;
}

// The highest rung the estimate carries, or `otherwise`.
std::size_t sizeLadder::carried(int estimate, std::size_t otherwise) const {
  for (std::size_t r = 0; r < rungs_.size(); ++r) {
    if (estimate >= need(rungs_[r])) return r;
  }
  return otherwise;
}

bool sizeLadder::step(std::size_t to, base::Clock::time_point now) {
  if (to > rung_ && lastUp_ && now - *steppedAt_ < trialProof)
    trialWait_ = std::min(trialWait_ * 2, lastTrialWait);
  lastUp_ = to < rung_;
  rung_ = to;
  steppedAt_ = now;
  downRun_ = upRun_ = 0;
  return true;
}

}  // namespace tovc::screen
