// Waiting for a webrtcbin promise from a caller's thread, never forever and
// never past the end of the caller's context.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace tovc::rtc {

inline constexpr std::chrono::seconds promiseTimeout{10};

// A GError's text, "unknown error" without one.
std::string GErrorText(const GError* err);

class PromiseWaiter {
 public:
  PromiseWaiter();
  ~PromiseWaiter() { gst_promise_unref(promise_); }
  PromiseWaiter(const PromiseWaiter&) = delete;
  PromiseWaiter& operator=(const PromiseWaiter&) = delete;

  GstPromise* get() const { return promise_; }

  // The reply (owned by the promise), or an error for a timeout, the
  // context's end, an interruption or a reply that carries one; `what`
  // begins the error's text.
  base::Result<const GstStructure*> wait(std::string_view what, const base::Ctx& ctx = base::Background(),
                                         std::chrono::seconds limit = promiseTimeout);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;
  GstPromise* promise_;
};

}  // namespace tovc::rtc
