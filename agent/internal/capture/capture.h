// What the rest of the agent programs against for the screen: sources of
// frames, the monitor list, the mouse pointer, and the BGRA → RGBA conversion
// that every capture method uses.
//
// Threads: a source is used by one capture thread at a time for Open, Grab
// and Close; the MultiMonitor and PointerSource operations may be called from
// other threads (the control handler, the screen pipeline) while Grab runs,
// so implementations guard their own state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "image/image.h"

namespace tovc::capture {

// One display, in physical virtual-desktop pixels. Two values are the same
// monitor only when all six fields are equal.
struct Monitor {
  int Index = 0;  // position in the monitor list, 0 first
  int X = 0;      // left edge
  int Y = 0;      // top edge
  int W = 0;
  int H = 0;
  bool Primary = false;
  bool operator==(const Monitor&) const = default;
};

// The console's form: {"i","x","y","w","h","primary"}.
void to_json(nlohmann::json& j, const Monitor& m);
// Strict: every key of the wrong type throws nlohmann's type_error; callers
// inside the agent use it only on JSON they built themselves (tests).
void from_json(const nlohmann::json& j, Monitor& m);

// The mouse pointer relative to the current monitor.
struct Pointer {
  double X = 0;             // fraction of the monitor's width, 0 left edge, 1 right edge
  double Y = 0;             // fraction of the monitor's height
  bool Visible = false;     // shown and on this monitor
  std::uint64_t Shape = 0;  // identity of the current pointer shape
  bool operator==(const Pointer&) const = default;
};

// One pointer image.
struct PointerShape {
  std::uint64_t ID = 0;           // equals Pointer::Shape
  std::vector<std::uint8_t> PNG;  // PNG file, straight (non-premultiplied) alpha
  int HotX = 0;                   // hot-spot column
  int HotY = 0;                   // hot-spot row
};

// A source of screen frames for one monitor at a time.
class Source {
 public:
  virtual ~Source() = default;
  // Prepares capturing (and makes the process DPI aware where that applies).
  // An error means this source can't capture at all here; retrying won't help.
  virtual base::Status Open() = 0;
  // Captures the current monitor into `frame`, reusing its buffer (Reset);
  // the frame's bounds are the monitor's rectangle. An error means no frame
  // this time (the caller may retry on its next tick); `frame` is then
  // unspecified.
  virtual base::Status Grab(image::RGBA& frame) = 0;
  // Frees what Open took. Safe to call when Open failed or was never called.
  virtual base::Status Close() = 0;
};

// Optional: a source that can list and switch monitors (found with
// dynamic_cast). Current and Monitors never fail: with nothing known they give
// an all-zero Monitor and an empty list.
class MultiMonitor {
 public:
  virtual ~MultiMonitor() = default;
  virtual Monitor Current() = 0;
  virtual std::vector<Monitor> Monitors() = 0;
  // Makes monitor `index` the captured one; an error leaves the current one.
  virtual base::Status Select(int index) = 0;
};

// Optional: a source that reports the mouse pointer (found with dynamic_cast).
class PointerSource {
 public:
  virtual ~PointerSource() = default;
  virtual base::Result<capture::Pointer> Pointer() = 0;
  // The image of the current pointer shape.
  virtual base::Result<capture::PointerShape> PointerShape() = 0;
  // Whether Grab paints the pointer into frames (off while the console draws it).
  virtual void SetPointerInFrame(bool on) = 0;
};

// Optional: a source that learns when its monitor's picture changes (found
// with dynamic_cast), so that a still screen costs no grabs.
class ChangeWatcher {
 public:
  virtual ~ChangeWatcher() = default;
  // Whether the current monitor may have changed since the last call: true
  // at first, after a monitor switch, and always when changes can't be
  // watched here.
  virtual bool TakeChanged() = 0;
  // Whether the pointer may have moved or changed shape since the last call:
  // true at first, and always when its moves can't be watched here.
  virtual bool TakePointerMoved() = 0;
  // `wake` runs on the watcher's own thread after a change or a pointer move
  // that finds its flag clear, and must not block. An empty function stops the calls; once
  // OnChange returns, the previous function is not running and won't run.
  virtual void OnChange(std::function<void()> wake) = 0;
};

// Optional: a short name of the capture method in use, for statistics.
class Named {
 public:
  virtual ~Named() = default;
  virtual std::string Name() = 0;
};

// Converts 32-bit BGRA pixels of `src` into RGBA pixels in `dst`, every alpha
// byte set to 255. Converts min(dst.size(), src.size()) / 4 whole pixels; a
// trailing partial pixel is left alone. Large images are split over up to 8
// threads; the call returns when all are done.
void SwapBGRA(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src);

// The platform's screen source, or nullptr when this build has none.
std::shared_ptr<Source> NewNative();

}  // namespace tovc::capture
