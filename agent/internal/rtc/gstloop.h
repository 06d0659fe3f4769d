// One GLib main loop on a thread of its own, for the webrtcbin engine's work
// that must not run inside a stack callback. Its owner starts and stops it
// (stopping joins the thread); Post may be called from any thread while it
// runs.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace tovc::rtc {

class MainLoop {
 public:
  MainLoop() = default;
  ~MainLoop() { Stop(); }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void Start();
  // Does nothing when not running.
  void Stop();
  void Post(std::function<void()> fn);
  // For sources to attach; null when not running.
  GMainContext* Context() const { return ctx_; }

 private:
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::jthread thread_;
};

}  // namespace tovc::rtc
