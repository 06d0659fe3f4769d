// A bounded, closable FIFO queue for handing values between threads.
//
// Producers that must never block use TryPush (a full queue drops); consumers
// wait with Pop, which gives up when the context ends or a deadline passes.
// A one-slot queue is a signal.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"

namespace tovc::base {

extern const Error ErrQueueClosed;  // "queue closed"
extern const Error ErrTimeout;      // "timed out"

template <class T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity) {}
  // Every notification is made under the lock, and the end takes it once
  // more: a queue may be destroyed as soon as its last waiter returns, while
  // the thread that woke it would otherwise still be notifying.
  ~Queue() { std::lock_guard lock(mu_); }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Adds `v` without waiting; false when the queue is full or closed.
  bool TryPush(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }

  // Adds `v`, waiting for room until the context ends or the queue closes.
  Status Push(const Ctx& ctx, T v) {
    auto reg = ctx->OnDone([this] { wake(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || items_.size() < capacity_ || ctx->Done(); });
    if (closed_) return Fail(ErrQueueClosed);
    if (items_.size() >= capacity_) return Fail(*ctx->Err());
    items_.push_back(std::move(v));
    cv_.notify_all();
    return {};
  }

  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  // Takes the oldest value. Fails with the context's error, ErrTimeout when
  // `until` passes first, or ErrQueueClosed once closed and drained.
  Result<T> Pop(const Ctx& ctx, std::optional<Clock::time_point> until = std::nullopt) {
    auto reg = ctx->OnDone([this] { wake(); });
    std::unique_lock lock(mu_);
    auto ready = [&] { return !items_.empty() || closed_ || ctx->Done(); };
    if (until) {
      cv_.wait_until(lock, *until, ready);
    } else {
      cv_.wait(lock, ready);
    }
    if (!items_.empty()) {
      T v = std::move(items_.front());
      items_.pop_front();
      lock.unlock();
      cv_.notify_all();
      return v;
    }
    if (closed_) return Fail(ErrQueueClosed);
    if (auto err = ctx->Err()) return Fail(*err);
    return Fail(ErrTimeout);
  }

  // Refuses further pushes; values already queued can still be popped.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  void wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tovc::base
