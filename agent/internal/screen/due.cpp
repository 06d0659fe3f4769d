// What the sender owes its last picture, and what its encoder has made and
// is owed.
#include <utility>

#include "screen/state.h"

namespace tovc::screen {

namespace {
constexpr int topoffs = 3;
}  // namespace

// Once a picture is sent, three top-offs follow: the first after topFirst, each later one topNext
// after the one before.
void pictureDue::sent(base::Clock::time_point now, const Timing& t) {
  what_ = owes::topoffs;
  left_ = topoffs;
  at_ = now + t.topFirst;
}

// The picture itself is owed again at `free`, with no top-offs counted.
void pictureDue::held(base::Clock::time_point free) {
  what_ = owes::picture;
  left_ = 0;
  at_ = free;
}

void pictureDue::toppedOff(base::Clock::time_point now, const Timing& t) {
  // After the third top-off, nothing is owed and no time is due.
  if (--left_ > 0) {
    at_ = now + t.topNext;
    return;
  }
  what_ = owes::nothing;
  at_.reset();
}

void encoderState::made(bool key, bool topoff) {
  // Every frame made consumes a pending key-frame request.
  const bool asked = std::exchange(keyAsked_, false);
  if (topoff) {
    budget_ = budget::unchanged;
  } else if (asked || !key) {
    unaskedKeys_ = 0;
    budget_ = budget::cleared;
  } else {
    // After a clear, the first unasked key frame leaves the budget unchanged and each later one is
    // owed: count 0 gives unchanged, 1 gives owed.
    budget_ = unaskedKeys_++ > 0 ? budget::owed : budget::unchanged;
  }
}

void encoderState::sent(went w) {
  // fails_ counts consecutive failures. Only a whole send makes the frame repeatable.
  fails_ = w == went::failed ? fails_ + 1 : 0;
  repeatable_ = w == went::whole;
}

}  // namespace tovc::screen
