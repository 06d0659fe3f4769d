#include "control/tasks.h"

namespace tovc::control {

void TaskGroup::reap(std::list<std::shared_ptr<Task>>& out) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done) {
      out.push_back(std::move(*it));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::Go(std::function<void()> fn) {
  std::list<std::shared_ptr<Task>> finished;
  auto task = std::make_shared<Task>();
  {
    std::lock_guard lock(mu_);
    reap(finished);
    tasks_.push_back(task);
    // The thread starts under the lock so that `done` can't be set before
    // the thread handle is stored.
    try {
      task->thread = std::jthread([this, task, fn = std::move(fn)] {
        fn();
        std::lock_guard l(mu_);
        task->done = true;
      });
    } catch (...) {
      tasks_.pop_back();  // the finished ones are joined as `finished` goes
      throw;
    }
  }
  // Joined outside the lock: a finishing task takes it to mark itself done.
  for (auto& t : finished) t->thread.join();
}

bool TaskGroup::TryGo(std::function<void()> fn) noexcept {
  try {
    Go(std::move(fn));
    return true;
  } catch (...) {
    return false;
  }
}

void TaskGroup::Wait() {
  std::list<std::shared_ptr<Task>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(tasks_);
  }
  for (auto& t : all) {
    if (t->thread.joinable()) t->thread.join();
  }
}

}  // namespace tovc::control
