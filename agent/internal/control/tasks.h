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
  void Go(std::function<void()> fn);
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
