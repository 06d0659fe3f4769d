/*
 * movingWindow forwards every window operation to whichever window is current, and relays that
 * window's codes, events and closing into queues of its own through follower threads. Callers keep
 * the same Codes(), Events() and Done() queues across moves. On MoveTo the old followers are
 * cancelled and joined, the remembered screen and recording or paused state are replayed on the
 * new window, and fresh followers start. moveMu_ keeps moves and end callbacks one at a time,
 * while mu_ guards the state that forwarding calls and followers read.
 */
#include "frontend/window/fallback.h"

#include <utility>

namespace tovc {

movingWindow::movingWindow()
    : codes_(std::make_shared<base::Queue<std::string>>(1)),
      events_(std::make_shared<base::Queue<session::UIEvent>>(8)),
      done_(std::make_shared<base::Queue<bool>>(1)) {}

// Followers are taken out under mu_ and cancelled outside it, because the closing follower locks
// mu_. The jthreads join as the local vector is destroyed, after stop() has run.
movingWindow::~movingWindow() {
  std::vector<std::jthread> followers;
  base::CancelFunc stop;
  {
    std::lock_guard lock(mu_);
    followers.swap(followers_);
    stop = std::move(stopFollowing_);
  }
  if (stop) stop();
}

void movingWindow::Begin(std::shared_ptr<window> first) {
  std::lock_guard move(moveMu_);
  {
    std::lock_guard lock(mu_);
    // A MoveTo that came first has already set current_, so the first window is dropped.
    if (current_) return;
    current_ = first;
  }
  follow(first);
}

void movingWindow::MoveTo(std::shared_ptr<window> next) {
  std::lock_guard move(moveMu_);
  std::shared_ptr<window> old;
  screen shown;
  bool recording, paused;
  std::vector<std::jthread> followers;
  base::CancelFunc stop;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(current_, next);
    shown = screen_;
    recording = recording_;
    paused = paused_;
    followers.swap(followers_);
    stop = std::move(stopFollowing_);
  }
  // Cancelling and clearing joins every old follower before anything else, so nothing from the old
  // window reaches the shared queues after the move.
  if (stop) stop();
  followers.clear();
  // The lost window loses the end callback, so its closing can't cancel the session, and the new
  // window takes over onEnd_.
  if (old) old->OnEnd(nullptr);
  next->OnEnd(onEnd_);
  // The screen is replayed first, because setScreen clears the recording and paused flags. For
  // example, Connected then Recording(true) replays as "live", then "rec on".
  if (shown) shown(*next);
  if (recording) next->Recording(true);
  if (paused) next->SharingPaused(true);
  follow(next);
}

void movingWindow::follow(const std::shared_ptr<window>& w) {
  // One cancellation covers all of this window's followers; it is fired by the next move or by the
  // destructor.
  auto [life, stop] = base::WithCancel(base::Background());
  std::vector<std::jthread> threads;
  threads.emplace_back([life, from = w->Codes(), to = codes_] {
    while (auto code = from->Pop(life)) (void)to->TryPush(std::move(*code));
  });
  // Events() may be null, for example on a window with no events, and then no thread relays
  // events.
  if (auto from = w->Events()) {
    threads.emplace_back([life, from, to = events_] {
      while (auto ev = from->Pop(life)) (void)to->TryPush(std::move(*ev));
    });
  }
  threads.emplace_back([this, life, w] {
    // Pops until the queue fails. ErrQueueClosed means the window closed; any other error means
    // the cancellation fired, because a move happened first.
    auto closed = w->Done()->Pop(life);
    while (closed) closed = w->Done()->Pop(life);
    if (!closed.error().Is(base::ErrQueueClosed)) return;  // moved away first
    std::lock_guard lock(mu_);
    // A window that was moved away from and closes later doesn't close the front end.
    if (current_ == w) done_->Close();
  });
  std::lock_guard lock(mu_);
  stopFollowing_ = stop;
  for (auto& t : threads) followers_.push_back(std::move(t));
}

std::shared_ptr<window> movingWindow::current() {
  std::lock_guard lock(mu_);
  return current_;
}

void movingWindow::setScreen(screen s) {
  {
    std::lock_guard lock(mu_);
    screen_ = s;
    // A new screen starts with the flags off; s runs after the lock is released, since current()
    // locks mu_ again.
    recording_ = paused_ = false;
  }
  s(*current());
}

void movingWindow::Activity(const std::string& text) { current()->Activity(text); }

base::Result<consent::Answer> movingWindow::Ask(const base::Ctx& ctx, const consent::Request& r) {
  return untilSettled([&](window& w) { return w.Ask(ctx, r); });
}

base::Result<bool> movingWindow::AskPerm(const base::Ctx& ctx, const std::string& tech,
                                         const std::string& perm) {
  return untilSettled([&](window& w) { return w.AskPerm(ctx, tech, perm); });
}

void movingWindow::Chat(const std::string& from, const std::string& text) { current()->Chat(from, text); }

void movingWindow::Close() { current()->Close(); }

bool movingWindow::Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) {
  return untilSettled([&](window& w) { return w.Confirm(ctx, title, question); });
}

void movingWindow::Connected(const std::string& tech, const std::vector<std::string>& perms) {
  setScreen([tech, perms](window& w) { w.Connected(tech, perms); });
}

void movingWindow::Ended(const std::string& msg) {
  setScreen([msg](window& w) { w.Ended(msg); });
}

base::Status movingWindow::EnsureReady(const base::Ctx& ctx, const session::Readiness& r) {
  return current()->EnsureReady(ctx, r);
}

void movingWindow::HideCodeEntry() {
  setScreen([](window& w) { w.HideCodeEntry(); });
}

void movingWindow::Message(const std::string& title, const std::string& text) {
  current()->Message(title, text);
}

void movingWindow::OnEnd(std::function<void()> f) {
  std::lock_guard move(moveMu_);
  // Kept so that MoveTo can hand the callback to the next window. Holding moveMu_ keeps a move
  // from slipping in between the store and the forward.
  onEnd_ = f;
  current()->OnEnd(std::move(f));
}

bool movingWindow::QuestionOpen() { return current()->QuestionOpen(); }

void movingWindow::Recording(bool on) {
  {
    std::lock_guard lock(mu_);
    // Remembered so it can be replayed on a later window.
    recording_ = on;
  }
  current()->Recording(on);
}

void movingWindow::SharingPaused(bool on) {
  {
    std::lock_guard lock(mu_);
    paused_ = on;
  }
  current()->SharingPaused(on);
}

void movingWindow::ShowCodeEntry(const std::string& msg) {
  setScreen([msg](window& w) { w.ShowCodeEntry(msg); });
}

void movingWindow::Status(const std::string& text) { current()->Status(text); }

}  // namespace tovc
