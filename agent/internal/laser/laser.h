// The laser pointer overlay: the technician's dot and marks drawn over the
// shared monitor in a click-through, topmost window that screen capture
// leaves out. The drawing runs on a thread of its own, started by the first
// call, which owns the window.
//
// Threads: Point, Mark, Clear and Close may be called from any thread; they
// never wait for drawing (Close waits for the drawing thread to end).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/queue.h"
#include "capture/capture.h"
#include "control/interfaces.h"
#include "laser/scene.h"

namespace tovc::laser {

// The platform's overlay window: made, used and destroyed on the drawing
// thread only.
class window {
 public:
  virtual ~window() = default;
  // Handles the window messages waiting for this thread.
  virtual void dispatch() = 0;
  // Shows drawing `d` with its top-left corner at (x, y) of the virtual desktop.
  virtual void present(int x, int y, const Drawing& d) = 0;
  virtual void show(bool on) = 0;
};
// Makes the window; nullptr when it can't, and then nothing is drawn.
using WindowMaker = std::function<std::unique_ptr<window>()>;

inline constexpr auto kFrameTick = std::chrono::milliseconds(33);
inline constexpr auto kIdleCheck = std::chrono::milliseconds(250);

class Overlay final : public control::Laser {
 public:
  // `screen` gives the monitor to cover on every frame.
  Overlay(std::shared_ptr<capture::MultiMonitor> screen, WindowMaker make, Scene::Now now = nullptr);
  ~Overlay() override { Close(); }

  void Point(double x, double y) override;
  void Mark(const std::vector<control::Point>& pts) override;
  void Clear() override;
  // Ends the drawing thread and waits for it; later calls change the scene
  // but draw nothing.
  void Close();

 private:
  struct signal {};
  void wake();
  void run();
  // Draws until the scene is empty; false when stopped.
  bool drawingPeriod(window& w);

  Scene scene_;
  std::shared_ptr<capture::MultiMonitor> screen_;
  WindowMaker make_;
  base::Queue<signal> poke_{1};
  base::Ctx stop_;
  base::CancelFunc cancel_;
  std::mutex mu_;  // guards closed_ and the start of task_
  bool closed_ = false;
  std::jthread task_;
};

// The overlay with this platform's window; nullptr where there is none.
std::shared_ptr<control::Laser> NewNative(std::shared_ptr<capture::MultiMonitor> screen);

}  // namespace tovc::laser
