/*
 * Runs a fresh GMainContext on its own jthread, pushed as that thread's default context. Post
 * queues closures on it, and Stop quits from inside the loop and joins.
 */
#include "rtc/gstloop.h"

namespace tovc::rtc {

void MainLoop::Start() {
  ctx_ = g_main_context_new();
  loop_ = g_main_loop_new(ctx_, FALSE);
  thread_ = std::jthread([ctx = ctx_, loop = loop_] {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(ctx);
  });
}

void MainLoop::Stop() {
  if (!loop_) return;
  // Quitting from inside the loop cannot race with its start.
  Post([loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
  loop_ = nullptr;
  ctx_ = nullptr;
}

void MainLoop::Post(std::function<void()> fn) {
  // The closure is copied to the heap; the destroy notify deletes it after it runs, or if the
  // context drops it.
  g_main_context_invoke_full(
      ctx_, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

}  // namespace tovc::rtc
