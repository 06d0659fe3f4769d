/*
 * Connects the Scene to a lazily started drawing thread. Point, Mark and Clear update the scene,
 * then call wake, which starts the thread on first use and pokes it. run makes the window on that
 * thread, so every window call happens there. It then alternates drawing periods, which redraw
 * every kFrameTick while the scene has content, with idle waits for a poke or kIdleCheck. Close
 * sets closed_, cancels stop_ and joins the thread.
 */
#include "laser/laser.h"

namespace tovc::laser {

Overlay::Overlay(std::shared_ptr<capture::MultiMonitor> screen, WindowMaker make, Scene::Now now)
    : scene_(now ? std::move(now) : [] { return base::Clock::now(); }),
      screen_(std::move(screen)),
      make_(std::move(make)) {
  std::tie(stop_, cancel_) = base::WithCancel(base::Background());
}

void Overlay::Point(double x, double y) {
  scene_.Point(x, y);
  wake();
}

void Overlay::Mark(const std::vector<control::Point>& pts) {
  scene_.Mark(pts);
  wake();
}

void Overlay::Clear() {
  scene_.Clear();
  wake();
}

// The thread is started under mu_ so it cannot race Close. poke_ holds one item, so repeated pokes
// merge into one and the caller never waits.
void Overlay::wake() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (!task_.joinable()) task_ = std::jthread([this] { run(); });
  }
  poke_.TryPush({});
}

// The thread is moved out under the lock but joined outside it, so wake calls made meanwhile are
// not blocked.
void Overlay::Close() {
  std::jthread task;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    task = std::move(task_);
  }
  cancel_();
  if (task.joinable()) task.join();
}

void Overlay::run() {
  std::unique_ptr<window> w = make_();
  if (!w) return;
  while (drawingPeriod(*w)) {
    // When the wait ends without a poke, a new drawing period starts anyway; that period's Empty
    // call is what prunes.
    if (!poke_.Pop(stop_, base::Clock::now() + kIdleCheck) && stop_->Done()) return;
  }
}

bool Overlay::drawingPeriod(window& w) {
  bool shown = false;
  auto tick = base::Clock::now() + kFrameTick;
  for (;;) {
    w.dispatch();
    if (scene_.Empty()) break;
    capture::Monitor m = screen_->Current();
    Drawing d = scene_.Render(m.W, m.H);
    if (!d.Empty()) {
      w.present(m.X + d.X0, m.Y + d.Y0, d);
      if (!shown) w.show(true);
      shown = true;
    }
    auto got = poke_.Pop(stop_, tick);
    if (stop_->Done()) return false;
    // Example: if a frame overruns so that tick is 70 ms behind, the next tick is set to now + 33
    // ms rather than catching up.
    if (!got) {  // the tick came; a late one doesn't make up for lost ticks
      auto now = base::Clock::now();
      tick += kFrameTick;
      if (tick < now) tick = now + kFrameTick;
    }
  }
  if (shown) w.show(false);
  return true;
}

}  // namespace tovc::laser
