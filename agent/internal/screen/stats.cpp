// The pipeline's statistics.
#include "screen/pipeline.h"

namespace tovc::screen {

// Both times are exponential averages weighted 0.2 toward the new sample. For example, an average
// of 10ms and a new sample of 20ms give 12ms.
void streamStats::add(double capMs, double encMs, std::int64_t bytes) {
  std::lock_guard lock(mu_);
  capMs_ = 0.2 * capMs + 0.8 * capMs_;
  encMs_ = 0.2 * encMs + 0.8 * encMs_;
  // Frames and bytes count up until the next snapshot, which clears them.
  frames_++;
  bytes_ += bytes;
}

void streamStats::setCapture(std::string name) {
  std::lock_guard lock(mu_);
  capture_ = std::move(name);
}

void streamStats::setEncoder(std::string name, int w, int h, int fps) {
  std::lock_guard lock(mu_);
  encoder_ = std::move(name);
  w_ = w;
  h_ = h;
  fps_ = fps;
}

void streamStats::setTarget(int bps) {
  std::lock_guard lock(mu_);
  target_ = bps;
}

// per is the span the counters cover. A span of zero reports 0 fps and 0 kbps instead of dividing
// by zero. For example, 250,000 bytes over 2s gives 250,000·8/2/1000 = 1000 kbps.
base::Json streamStats::snapshot(base::Clock::duration per) {
  std::lock_guard lock(mu_);
  double secs = std::chrono::duration<double>(per).count();
  double fps = secs > 0 ? roundTo(double(frames_) / secs, 1) : 0;
  auto kbps = secs > 0 ? std::int64_t(double(bytes_) * 8 / secs / 1000) : 0;
  base::Json j = {{"t", "stats"},
                  {"fps", fps},
                  {"kbps", kbps},
                  {"capMs", roundTo(capMs_, 1)},
                  {"encMs", roundTo(encMs_, 1)},
                  {"encoder", encoder_},
                  {"capture", capture_},
                  {"target", target_ / 1000},
                  {"w", w_},
                  {"h", h_},
                  {"maxFps", fps_}};
  // Only the counters restart. The timing averages and the settings carry over to the next
  // snapshot.
  frames_ = 0;
  bytes_ = 0;
  return j;
}

}  // namespace tovc::screen
