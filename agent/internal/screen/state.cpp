// What the grabber is doing and when it passes next.
#include "screen/state.h"

#include <algorithm>
#include <utility>

namespace tovc::screen {

bool grabState::republishDue(base::Clock::time_point now) const {
  // False before the first publish.
  return lastPush_ && now - *lastPush_ >= republish_;
}

void grabState::rate(base::Clock::time_point now, base::Clock::duration period) {
  period_ = period;
  next_ = now + period;
}

void grabState::ticked(base::Clock::time_point now) {
  next_ += period_;
  // Keeps the cadence but skips missed passes. With a period of 100 ms, next at 1000 and a tick at
  // 1350, next becomes 1100, which is behind, so it becomes 1450.
  if (next_ < now) next_ = now + period_;
  lastPass_ = now;
}

bool grabState::woken(base::Clock::time_point now, bool keyWanted, bool senderTook) {
  const bool senderFree = doing_ == doing::deferred && senderTook;
  // With the last pass at 1000 and a period of 100, a wake at 1040 only moves the next pass to
  // 1100.
  if (!senderFree && !keyWanted && lastPass_ && now < *lastPass_ + period_) {
    next_ = *lastPass_ + period_;
    return false;
  }
  next_ = now + period_;
  lastPass_ = now;
  return true;
}

// True only on the transition into paused.
bool grabState::paused() { return std::exchange(doing_, doing::paused) != doing::paused; }

bool grabState::resumed() {
  // A pass that was not paused just returns to grabbing.
  if (std::exchange(doing_, doing::grabbing) != doing::paused) return false;
  hasCopy_ = false;
  return true;
}

void grabState::nothingDue(bool pointerMoving) {
  if (pointerMoving || !lastPush_) return;
  doing_ = doing::idle;
  // Never pulls an earlier pass later than due; it only pushes it out to the republish time.
  next_ = std::max(next_, *lastPush_ + republish_);
}

void grabState::published(base::Clock::time_point now) {
  lastPush_ = now;
  hasCopy_ = true;
}

bool grabState::pointerDue(bool unreported, bool moved, base::Clock::time_point now) {
  // Sticky until pointerLooked clears it.
  pointerDue_ = pointerDue_ || unreported || moved || republishDue(now);
  return pointerDue_;
}

bool grabState::pointerLooked() { return std::exchange(pointerDue_, false); }

grabState::due grabState::watched(bool reason, base::Clock::time_point now) {
  const bool grab = reason || !hasCopy_;
  if (!grab && !republishDue(now)) return due::nothing;
  // Only the third republish-due pass in a row grabs; the two before it republish the copy.
  if (grab || ++republishes_ >= republishesPerGrab) {
    republishes_ = 0;
    return due::grab;
  }
  return due::republish;
}

bool grabState::publishes(bool same, bool keyWanted, base::Clock::time_point now) const {
  return !same || keyWanted || !lastPush_ || republishDue(now);
}

}  // namespace tovc::screen
