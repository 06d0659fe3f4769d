// Owner of short-lived worker threads (tool requests, restarts, file sends
// and listings): starts each on its own thread, joins finished ones as new
// ones start, and joins all of them in Wait.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tovc::control {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Runs fn on a new thread. fn must end on its own (watch a context).
  // Throws std::system_error when no thread can be started.
  void Go(std::function<void()> fn);
  // As Go, for callers on the network's path: false, and fn dropped, when no
  // thread can be started.
  bool TryGo(std::function<void()> fn) noexcept;
  // Joins every task started so far. Must not be called from inside a task.
  void Wait();

 private:
  struct Task {
    std::jthread thread;
    bool done = false;
  };
  void reap(std::list<std::shared_ptr<Task>>& out);

  std::mutex mu_;
  std::list<std::shared_ptr<Task>> tasks_;
};

}  // namespace tovc::control
