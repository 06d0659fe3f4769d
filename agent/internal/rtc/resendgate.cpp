/*
 * Keeps, per slot, the last allowed resend, and refuses the same sequence number again within
 * resendWindow.
 */
#include "rtc/resendgate.h"

namespace tovc::rtc {

bool ResendGate::Allow(std::uint16_t seq, Nanos now) {
  std::lock_guard lock(mu_);
  resend& r = last_[seq % last_.size()];
  if (r.used && r.seq == seq && now - r.at < resendWindow) return false;
  r = {seq, true, now};
  return true;
}

}  // namespace tovc::rtc
