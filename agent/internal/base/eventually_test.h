// Waiting in tests for what another thread does: the condition is looked at
// every few milliseconds until it holds or the limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace tovc::base::testing {

// Whether `pred` held within `limit` (five seconds unless told); it is
// looked at once more at the limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace tovc::base::testing
