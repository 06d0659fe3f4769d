/*
 * Each waiter loops: it checks whether the room is closed, then the context, then the queue, and
 * sleeps on one condition variable that Wake, Close and the context's end all notify.
 */
#include "rtc/room.h"

namespace tovc::rtc {

base::Status ChannelRoom::Wait(const base::Ctx& ctx, std::uint64_t lowMark,
                               const std::function<std::uint64_t()>& queued) {
  // Notifies under the lock, so the notice cannot fall between a waiter's check of ctx->Done() and
  // its sleep.
  auto reg = ctx->OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return base::Fail("channel closed");
    if (ctx->Done()) return base::Fail(*ctx->Err());
    // A wake between reading the queue and sleeping is seen by the count.
    const std::uint64_t seen = wakes_;
    lock.unlock();
    const bool room = queued() <= lowMark;
    lock.lock();
    if (room) return {};
    // Only a new wake count, Close or the context's end ends the sleep; a spurious wake sleeps
    // again.
    cv_.wait(lock, [&] { return wakes_ != seen || closed_ || ctx->Done(); });
  }
}

void ChannelRoom::Wake() {
  std::lock_guard lock(mu_);
  ++wakes_;
  cv_.notify_all();
}

void ChannelRoom::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace tovc::rtc
