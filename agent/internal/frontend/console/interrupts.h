// The console's interrupt and close notifications (Ctrl+C, termination, a
// closed terminal) turned into one callback.
#pragma once

#include <functional>
#include <memory>

namespace tovc {

class interruptWatch {
 public:
  virtual ~interruptWatch() = default;  // stops watching
};

// Calls `onInterrupt` (on a thread of the watch's own) each time such a
// notification arrives, until the returned watch is destroyed.
std::unique_ptr<interruptWatch> watchInterrupts(std::function<void()> onInterrupt);

}  // namespace tovc
