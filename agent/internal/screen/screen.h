// The screen pipeline of one peer connection, as the session sees it: the
// session hands it a screen source, an encoder factory, the state it shares
// with the control channel (Live) and its permissions (Deps); the pipeline
// hands the transport H.264 access units for the video track, or JPEG still
// frames on "screen" when video is not possible, and its pointer, pause and
// statistics messages on "ctl" and "ptr" (Link).
//
// Threads: Run owns a grabber, a sender and a key-frame watcher (one thread
// each) and joins them before it returns, when its context ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"
#include "capture/capture.h"
#include "video/video.h"

namespace tovc::screen {

// What the session and the pipeline share while the session runs.
struct Live {
  std::atomic<bool> pointerLocal{false};  // the console draws the pointer
  std::atomic<bool> recording{false};
  std::atomic<bool> paused{false};
  base::Queue<std::monostate> wake{1};  // wakes the frame grabber at once

  // The quality preset's name ("auto" at first).
  std::string preset() const;
  // Sets it and wakes the grabber, so that a still screen is made again.
  void setPreset(std::string name);
  void poke() { wake.TryPush({}); }

 private:
  mutable std::mutex presetMu_;
  std::string preset_ = "auto";
};

// One value per event, or closed once.
using Signal = base::Queue<std::monostate>;

// What the pipeline needs of the peer transport. Every operation may be
// called from any thread and returns quickly.
class Link {
 public:
  virtual ~Link() = default;

  // Sends one message on the named channel, as text when `text` is true,
  // else binary. "no such channel" for an unknown label and before Start.
  virtual base::Status Send(std::string_view label, std::span<const std::uint8_t> data, bool text) = 0;

  // Sends one binary message on "screen". "not started" before Start.
  virtual base::Status SendScreen(std::span<const std::uint8_t> chunk) = 0;

  // Sends one H.264 access unit (Annex B) with presentation time `ts` since
  // the stream's start, waiting while the line's pace holds its packets back
  // (a narrow line: seconds) until `ctx` ends. Called by one thread only.
  // "no video track" when there is none.
  virtual base::Status SendVideo(const base::Ctx& ctx, std::span<const std::uint8_t> au,
                                 std::chrono::nanoseconds ts) = 0;

  // Bytes queued but not yet sent on "screen" (0 before Start).
  virtual std::uint64_t Buffered() = 0;

  // Whether a video track exists; after SetAnswer, whether the console
  // accepted video.
  virtual bool HasVideo() = 0;

  // One value per coalesced key-frame request of the console (room for one).
  virtual std::shared_ptr<Signal> KeyframeRequests() = 0;
  // Closed when the "screen" channel is open.
  virtual std::shared_ptr<Signal> ScreenOpen() = 0;
};

// Optional operation of a link, found with dynamic_cast: the congestion
// controller's current target in bits per second, 0 before the connection
// exists or after Close.
class BitrateTarget {
 public:
  virtual ~BitrateTarget() = default;
  virtual int TargetBitrate() = 0;
};

using NewVideoFunc = std::function<base::Result<std::unique_ptr<video::Encoder>>(video::Options)>;

// How long the pipeline waits for things; tests shorten them and may set
// their own clock.
struct Timing {
  base::Clock::duration republish = std::chrono::seconds(1);  // an unchanged screen, at most
  base::Clock::duration stats = std::chrono::seconds(1);
  base::Clock::duration topFirst = std::chrono::milliseconds(250);
  base::Clock::duration topNext = std::chrono::milliseconds(100);
  base::Clock::duration adaptEvery = std::chrono::milliseconds(500);
  std::function<base::Clock::time_point()> now = [] { return base::Clock::now(); };
};

// What the pipeline gets from the session.
struct Deps {
  std::shared_ptr<capture::Source> source;
  NewVideoFunc newVideo;
  int fps = 0;  // the configured limit; below 1 means 30
  std::shared_ptr<Live> lv;
  std::function<void(const std::string&)> status;  // may be empty
  std::function<bool(const std::string&)> has;     // the permission set
  std::string techName;
  Timing timing;
};

// The pipeline of one peer connection; returns when `ctx` ends (or at once
// when "view" is not granted or the source cannot be opened).
void Run(const base::Ctx& ctx, std::shared_ptr<Link> link, const Deps& d);

// Asks the source to paint the pointer into frames unless the console draws
// it, and always while recording. Nothing when the source has no pointer.
void PointerInFrame(capture::Source* src, const Live& lv);

}  // namespace tovc::screen
