// The presets and the bitrate rules.
#include <algorithm>
#include <cmath>

#include "screen/pipeline.h"

namespace tovc::screen {

// An fps of 0 defers to the configured limit in frameRate and a capMax of 0 sets no ceiling in
// adaptTarget; "auto" is also the fallback for unknown names.
const std::map<std::string, preset> presets = {
    {"auto", {0, 1920, 1080, 1.0, 0, true}},
    {"sharp", {15, 2560, 1440, 1.6, 0}},
    {"smooth", {0, 1280, 720, 1.0, 0}},
    {"low", {10, 1280, 720, 1.0, 600'000}},
};

preset current(const Live& lv) {
  auto it = presets.find(lv.preset());
  // An unknown or empty preset name falls back to "auto", which is in the map, so at() finds it.
  return it != presets.end() ? it->second : presets.at("auto");
}

int frameRate(const preset& pr, int configFPS, bool stillFrames) {
  int limit = configFPS < 1 ? 30 : configFPS;
  // For example, with configFPS 0 the limit is 30: "sharp" gives 15, while "sharp" with configFPS
  // 10 gives 10.
  int fps = pr.fps == 0 || pr.fps > limit ? limit : pr.fps;
  return stillFrames ? std::min(fps, stillFPS) : fps;
}

int VideoBitrateCap(int w, int h, int fps) {
  // The 64-bit product cannot overflow. 1920x1080 at 30 fps is 62,208,000 px/s, which at 0.12 bit
  // per pixel is 7,464,960 bit/s, inside the clamp.
  std::int64_t pixels = std::int64_t(w) * h * fps;
  auto bps = std::int64_t(double(pixels) * 0.12);
  return int(std::clamp<std::int64_t>(bps, 1'000'000, 10'000'000));
}

namespace {

constexpr int minBitrate = 250'000;

// 90 % of the transport's estimate, or nothing when it has none yet.
std::optional<std::int64_t> estimateShare(BitrateTarget* bw) {
  if (!bw) return std::nullopt;
  std::int64_t est = bw->TargetBitrate();
  if (est <= 0) return std::nullopt;
  return est * 9 / 10;
}

}  // namespace

int startBitrate(int w, int h, int fps, BitrateTarget* bw) {
  std::int64_t rate = VideoBitrateCap(w, h, fps);
  if (auto share = estimateShare(bw)) {
    rate = std::min(rate, *share);
  } else if (!bw) {
    // A link with no estimator is held to 2.5 Mbit/s; a link whose estimate is still 0 keeps the
    // cap alone.
    rate = std::min<std::int64_t>(rate, 2'500'000);
  }
  return int(std::max<std::int64_t>(rate, minBitrate));
}

int adaptTarget(const preset& pr, int w, int h, int fps, BitrateTarget* bw) {
  auto b = std::int64_t(double(VideoBitrateCap(w, h, fps)) * pr.capScale);
  // For example, 1280x720 at 10 fps caps at 1,105,920, and a capMax of 600,000 lowers that to
  // 600,000.
  std::int64_t want = pr.capMax > 0 && pr.capMax < b ? pr.capMax : b;
  if (auto share = estimateShare(bw); share && *share < want) want = *share;
  return int(std::max<std::int64_t>(want, minBitrate));
}

bool bitrateWorthChanging(int want, int cur) {
  if (cur == 0) return true;
  // Changes of 10 % or less are ignored: with cur 1,000,000, want 1,100,000 stays and 1,100,001
  // changes.
  return std::llabs(std::int64_t(want) - cur) * 10 > cur;
}

double roundTo(double v, int decimals) {
  double scale = std::pow(10.0, decimals);
  // For example, 2.346 at 2 decimals gives 234.6 + 0.5, truncated to 235, which is 2.35.
  return double(std::int64_t(v * scale + 0.5)) / scale;
}

}  // namespace tovc::screen
