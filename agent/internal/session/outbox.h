// The way out to the broker: every message goes through one bounded queue
// and one writing thread, in the order it was queued, so that no caller
// waits on a slow broker connection unless it asks for the write's result
// (the join and the session loop do; the channel-receiving thread and the
// WebRTC stack's callbacks never do).
//
// Nothing is dropped silently: a write error, or a queue that the broker
// does not drain in time (more than maxQueued messages or maxQueuedBytes),
// fails the link. From then on nothing more is written, every message fails
// at once with that error, and Failed() has ended, so the session can end
// with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"

namespace tovc::session {

extern const base::Error ErrBrokerBacklog;  // "Tovrin isn't taking messages fast enough"

class outbox {
 public:
  static constexpr std::size_t maxQueued = 1024;
  static constexpr std::size_t maxQueuedBytes = 4u << 20;

  using writeFunc = std::function<base::Status(std::string_view text)>;
  // The result of one queued message's write (one slot, filled once).
  using written = std::shared_ptr<base::Queue<base::Status>>;

  explicit outbox(writeFunc write);
  // Writes what is still queued (at once failing, once the link has
  // failed) and joins the writer.
  ~outbox();
  outbox(const outbox&) = delete;
  outbox& operator=(const outbox&) = delete;

  // Queues `text` without waiting.
  written queue(std::string text);
  // Waits for the write of a queued message; the writer always answers.
  static base::Status result(const written& w);
  // queue and result.
  base::Status send(std::string text) { return result(queue(std::move(text))); }

  // Ends when the link fails.
  base::Ctx Failed() const { return failed_; }
  std::optional<base::Error> Err();

 private:
  struct item {
    std::string text;
    written done;
  };
  void run();
  void fail(const base::Error& e);

  writeFunc write_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<item> items_;
  std::size_t bytes_ = 0;
  bool closing_ = false;
  std::optional<base::Error> err_;
  base::Ctx failed_;
  base::CancelFunc failLink_;
  std::jthread writer_;
};

}  // namespace tovc::session
