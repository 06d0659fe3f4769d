// The bit budget.
#include <algorithm>

#include "screen/pipeline.h"

namespace tovc::screen {

using namespace std::chrono_literals;

void bitBudget::drain(base::Clock::time_point now, int bps) {
  // The first call only records the time. A clock that has not moved forward drains nothing.
  // Example: 3,000,000 bits owed at 1,000,000 bps, 2 s later, leaves 1,000,000.
  if (at_ && now > *at_)
    owed_ = std::max(0.0, owed_ - double(bps) * std::chrono::duration<double>(now - *at_).count());
  at_ = now;
  // A falling target cuts the debt to one second of the new rate: 3,000,000 owed when 4,000,000
  // falls to 1,000,000 leaves 1,000,000.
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
  // Only the excess over one second's worth must drain first: 1,500,000 owed at 1,000,000 bps
  // waits 0.5 s. The extra 1 ms covers what the truncating cast drops.
  const std::chrono::duration<double> wait((owed_ - bps) / bps);
  return now + std::chrono::duration_cast<base::Clock::duration>(wait) + 1ms;
}

}  // namespace tovc::screen
