// Cancellable contexts with deadlines and parent → child cancellation.
//
// A Context ends once: when its cancel function runs, when its deadline
// passes, or when its parent ends. Every blocking wait in the agent takes one.
// All operations are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tovc::base {

using Clock = std::chrono::steady_clock;

// Matchable through wrapping, like every sentinel error.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context;
using Ctx = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

// Unregisters an OnDone callback when destroyed. If the callback is running on
// another thread at that moment, the destructor waits for it to return.
class Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<Context> ctx, std::uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
  Registration(Registration&& o) noexcept;
  Registration& operator=(Registration&& o) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Reset(); }
  void Reset();

 private:
  std::weak_ptr<Context> ctx_;
  std::uint64_t id_ = 0;
};

class Context : public std::enable_shared_from_this<Context> {
 public:
  ~Context();

  bool Done() const;
  // ErrCanceled, ErrDeadlineExceeded (or the parent's error) once done.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Waits until the context ends or `until` passes; true when it ended.
  bool WaitUntil(Clock::time_point until) const;
  void Wait() const;

  // Runs `fn` once when the context ends — at once, on this thread, if it
  // already has. `fn` must not block; it typically notifies a waiter.
  [[nodiscard]] Registration OnDone(std::function<void()> fn);

  // Internal: ends the context with `err` (first call wins).
  void cancel(const Error& err);

 private:
  friend Ctx Background();
  friend std::pair<Ctx, CancelFunc> WithCancel(const Ctx& parent);
  friend std::pair<Ctx, CancelFunc> WithDeadline(const Ctx& parent, Clock::time_point at);
  friend class Registration;
  static Ctx make(const Ctx& parent, std::optional<Clock::time_point> deadline);
  void unregister(std::uint64_t id);
  bool pastDeadline() const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  std::optional<Error> err_;
  std::optional<Clock::time_point> deadline_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
  std::uint64_t nextID_ = 1;
  bool firing_ = false;
  std::thread::id firingThread_;
  Registration parentReg_;
};

// The root: never ends.
Ctx Background();
std::pair<Ctx, CancelFunc> WithCancel(const Ctx& parent);
std::pair<Ctx, CancelFunc> WithDeadline(const Ctx& parent, Clock::time_point at);
std::pair<Ctx, CancelFunc> WithTimeout(const Ctx& parent, Clock::duration d);

// Sleeps for `d` unless the context ends first; false when it ended.
bool SleepFor(const Ctx& ctx, Clock::duration d);

}  // namespace tovc::base
