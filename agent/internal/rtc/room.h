// Waiting for room on one data channel: the sender of bulk data sleeps while
// the channel's queue is above its low mark and is woken by the stack's
// "buffered amount low" event, not by polling.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace tovc::rtc {

class ChannelRoom {
 public:
  // Returns once `queued()` is at most `lowMark`, reading it again after
  // each Wake. An error when `ctx` ends or the room is closed. `queued` is
  // called without any lock of ours held.
  base::Status Wait(const base::Ctx& ctx, std::uint64_t lowMark,
                    const std::function<std::uint64_t()>& queued);

  // The stack's low-mark event: wakes every waiter to look again. Takes only
  // a short lock, so the stack's threads may call it.
  void Wake();

  // The channel is gone: wakes every waiter for good.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t wakes_ = 0;
  bool closed_ = false;
};

}  // namespace tovc::rtc
