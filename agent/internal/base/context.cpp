#include "base/context.h"

#include <algorithm>
#include <map>

namespace tovc::base {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

namespace {

// One thread ends contexts whose deadline has passed. It is owned by this
// static object, which stops and joins it at process exit.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }
  void Schedule(Clock::time_point at, std::weak_ptr<Context> ctx) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token st) { loop(st); });
    }
    pending_.emplace(at, std::move(ctx));
    cv_.notify_all();
  }
  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      if (thread_.joinable()) thread_.request_stop();
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (!st.stop_requested()) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      if (Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto ctx = first->second.lock();
      pending_.erase(first);
      if (!ctx) continue;
      lock.unlock();
      ctx->cancel(ErrDeadlineExceeded);
      ctx.reset();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context>> pending_;
  std::jthread thread_;
};

}  // namespace

Registration::Registration(Registration&& o) noexcept : ctx_(std::move(o.ctx_)), id_(o.id_) { o.id_ = 0; }

Registration& Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    ctx_ = std::move(o.ctx_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Registration::Reset() {
  if (id_ == 0) return;
  if (auto c = ctx_.lock()) c->unregister(id_);
  ctx_.reset();
  id_ = 0;
}

Context::~Context() = default;

// Done and Err read the deadline themselves rather than end the context on
// the caller's thread: its callbacks may take locks the caller holds. The
// deadline thread ends it, running the callbacks, when it gets to it.
bool Context::pastDeadline() const { return deadline_ && Clock::now() >= *deadline_; }

bool Context::Done() const {
  std::lock_guard lock(mu_);
  return done_ || pastDeadline();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(mu_);
  if (done_) return err_;
  if (pastDeadline()) return ErrDeadlineExceeded;
  return std::nullopt;
}

bool Context::WaitUntil(Clock::time_point until) const {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline_ ? std::min(until, *deadline_) : until, [&] { return done_; });
  return done_ || pastDeadline();
}

void Context::Wait() const {
  std::unique_lock lock(mu_);
  auto ended = [&] { return done_; };
  if (deadline_) {
    cv_.wait_until(lock, *deadline_, ended);
  } else {
    cv_.wait(lock, ended);
  }
}

Registration Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!done_) {
      auto id = nextID_++;
      callbacks_.emplace_back(id, std::move(fn));
      return Registration(weak_from_this(), id);
    }
  }
  fn();
  return {};
}

void Context::unregister(std::uint64_t id) {
  std::unique_lock lock(mu_);
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
    if (it->first == id) {
      callbacks_.erase(it);
      return;
    }
  }
  // Already taken for firing: wait until it has run, unless we are inside it.
  if (firing_ && firingThread_ != std::this_thread::get_id()) {
    cv_.wait(lock, [&] { return !firing_; });
  }
}

void Context::cancel(const Error& err) {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> fire;
  {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    // Err may already have said the deadline passed.
    err_ = pastDeadline() ? ErrDeadlineExceeded : err;
    fire.swap(callbacks_);
    firing_ = true;
    firingThread_ = std::this_thread::get_id();
  }
  cv_.notify_all();
  for (auto& [id, fn] : fire) fn();
  {
    std::lock_guard lock(mu_);
    firing_ = false;
  }
  cv_.notify_all();
  // The registration may still be being stored by make() on another thread.
  Registration reg;
  {
    std::lock_guard lock(mu_);
    reg = std::move(parentReg_);
  }
  reg.Reset();
}

Ctx Context::make(const Ctx& parent, std::optional<Clock::time_point> deadline) {
  auto ctx = std::shared_ptr<Context>(new Context());
  if (parent && parent->deadline_ && (!deadline || *parent->deadline_ < *deadline)) {
    deadline = parent->deadline_;
  }
  ctx->deadline_ = deadline;
  if (parent) {
    std::weak_ptr<Context> weak = ctx;
    std::weak_ptr<Context> weakParent = parent;
    auto reg = parent->OnDone([weak, weakParent] {
      auto child = weak.lock();
      auto p = weakParent.lock();
      if (child && p) child->cancel(p->err_.value_or(ErrCanceled));
    });
    // The parent may have ended, and cancelled the child, meanwhile: then
    // nothing is kept on the parent.
    std::unique_lock lock(ctx->mu_);
    if (ctx->done_) {
      lock.unlock();
      reg.Reset();
    } else {
      ctx->parentReg_ = std::move(reg);
    }
  }
  if (deadline) DeadlineTimer::Get().Schedule(*deadline, ctx);
  return ctx;
}

Ctx Background() {
  static const Ctx root = Context::make(nullptr, std::nullopt);
  return root;
}

std::pair<Ctx, CancelFunc> WithCancel(const Ctx& parent) {
  auto ctx = Context::make(parent, std::nullopt);
  std::weak_ptr<Context> weak = ctx;
  return {ctx, [weak] {
            if (auto c = weak.lock()) c->cancel(ErrCanceled);
          }};
}

std::pair<Ctx, CancelFunc> WithDeadline(const Ctx& parent, Clock::time_point at) {
  auto ctx = Context::make(parent, at);
  std::weak_ptr<Context> weak = ctx;
  return {ctx, [weak] {
            if (auto c = weak.lock()) c->cancel(ErrCanceled);
          }};
}

std::pair<Ctx, CancelFunc> WithTimeout(const Ctx& parent, Clock::duration d) {
  return WithDeadline(parent, Clock::now() + d);
}

bool SleepFor(const Ctx& ctx, Clock::duration d) { return !ctx->WaitUntil(Clock::now() + d); }

}  // namespace tovc::base
