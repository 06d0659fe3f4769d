/*
 * Wraps a GstPromise whose change callback sets a shared done flag and signals a condition
 * variable. This lets a caller wait with a time limit and a context, which gst_promise_wait alone
 * cannot do. The callback owns its own shared pointer to the state, freed with the promise.
 */
#include "rtc/gstpromise.h"

namespace tovc::rtc {

using base::Fail;

std::string GErrorText(const GError* err) { return err && err->message ? err->message : "unknown error"; }

PromiseWaiter::PromiseWaiter() : state_(std::make_shared<State>()) {
  auto* held = new std::shared_ptr<State>(state_);
  promise_ = gst_promise_new_with_change_func(
      [](GstPromise*, gpointer d) {
        auto& st = **static_cast<std::shared_ptr<State>*>(d);
        std::lock_guard lock(st.mu);
        st.done = true;
        st.cv.notify_all();
      },
      held, [](gpointer d) { delete static_cast<std::shared_ptr<State>*>(d); });
}

base::Result<const GstStructure*> PromiseWaiter::wait(std::string_view what, const base::Ctx& ctx,
                                                      std::chrono::seconds limit) {
  {
    // The context's end wakes the wait early. The registration lives only for this block.
    auto reg = ctx->OnDone([st = state_] {
      std::lock_guard lock(st->mu);
      st->cv.notify_all();
    });
    std::unique_lock lock(state_->mu);
    // On timeout or context end the promise is interrupted before returning, so it does not stay
    // pending.
    if (!state_->cv.wait_for(lock, limit, [&] { return state_->done || ctx->Done(); })) {
      lock.unlock();
      gst_promise_interrupt(promise_);
      return Fail(std::string(what) + ": timed out");
    }
    if (!state_->done) {
      lock.unlock();
      gst_promise_interrupt(promise_);
      return Fail(*ctx->Err());
    }
  }
  // Once done is set, this returns without blocking. Only a REPLIED result whose reply has no
  // "error" field is passed back.
  if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED) {
    return Fail(std::string(what) + ": no reply");
  }
  const GstStructure* reply = gst_promise_get_reply(promise_);
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* err = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
    std::string text = std::string(what) + ": " + GErrorText(err);
    g_clear_error(&err);
    return Fail(text);
  }
  return reply;
}

}  // namespace tovc::rtc
