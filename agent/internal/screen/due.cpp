// What the sender owes its last picture.
#include "screen/pipeline.h"

namespace tovc::screen {

namespace {
constexpr int topoffs = 3;
}  // namespace

void pictureDue::sent(base::Clock::time_point now, const Timing& t) {
  what_ = owes::topoffs;
  left_ = topoffs;
  at_ = now + t.topFirst;
}

void pictureDue::held(base::Clock::time_point free) {
  what_ = owes::picture;
  left_ = 0;
  at_ = free;
}

void pictureDue::toppedOff(base::Clock::time_point now, const Timing& t) {
  if (--left_ > 0) {
    at_ = now + t.topNext;
    return;
  }
  what_ = owes::nothing;
  at_.reset();
}

}  // namespace tovc::screen
