/*
 * Runs the outbox's single writer thread: queue appends a message and its one-slot result under
 * mu_ and wakes the writer, which takes messages in order and calls write_ outside the lock. The
 * first error, from a write or an overflow, is kept in err_ and cancels failed_. After that, queue
 * answers at once, and the writer answers each remaining message with that error instead of
 * writing it.
 */
#include "session/outbox.h"

#include "wsclient/wsclient.h"

namespace tovc::session {

const base::Error ErrBrokerBacklog = base::Error::New("Tovrin isn't taking messages fast enough");

outbox::outbox(writeFunc write) : write_(std::move(write)) {
  std::tie(failed_, failLink_) = base::WithCancel(base::Background());
  writer_ = std::jthread([this] { run(); });
}

outbox::~outbox() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  failLink_();
}

outbox::written outbox::queue(std::string text) {
  auto done = std::make_shared<base::Queue<base::Status>>(1);
  bool overflow = false;
  {
    std::lock_guard lock(mu_);
    if (err_ || closing_) {
      done->TryPush(base::Fail(err_ ? *err_ : wsclient::ErrClosed));
      return done;
    }
    // The check counts the new message too. Each limit applies on its own: 1024 messages already
    // waiting overflow, and so do 100 bytes waiting plus a text of 4194300, since 4194400 is more
    // than 4u << 20 = 4194304.
    overflow = items_.size() >= maxQueued || bytes_ + text.size() > maxQueuedBytes;
    if (!overflow) {
      bytes_ += text.size();
      items_.push_back({std::move(text), done});
    }
  }
  if (overflow) {
    // fail runs outside mu_ because it takes mu_ itself. If another error came first, fail keeps
    // that one, and Err() returns it rather than ErrBrokerBacklog.
    fail(ErrBrokerBacklog);
    done->TryPush(base::Fail(*Err()));
    return done;
  }
  cv_.notify_all();
  return done;
}

base::Status outbox::result(const written& w) {
  auto got = w->Pop(base::Background());
  if (!got) return base::Fail(got.error());
  return *got;
}

std::optional<base::Error> outbox::Err() {
  std::lock_guard lock(mu_);
  return err_;
}

void outbox::fail(const base::Error& e) {
  {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = e;
  }
  failLink_();
}

void outbox::run() {
  for (;;) {
    item it;
    std::optional<base::Error> failed;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !items_.empty() || closing_; });
      // Returns only once the queue is empty, so messages still queued at destruction are all
      // answered before the join.
      if (items_.empty()) return;
      it = std::move(items_.front());
      items_.pop_front();
      bytes_ -= it.text.size();
      failed = err_;
    }
    base::Status st = failed ? base::Status(base::Fail(*failed)) : write_(it.text);
    if (!st) fail(st.error());
    it.done->TryPush(std::move(st));
  }
}

}  // namespace tovc::session
