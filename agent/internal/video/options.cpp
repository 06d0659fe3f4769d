/*
 * Defines the error for a missing H.264 encoder and checks encoder options.
 */
#include "video/video.h"

namespace tovc::video {

const base::Error ErrUnsupported = base::Error::New("no H.264 encoder available");

namespace {
constexpr int kDefaultFPS = 15;
constexpr int kDefaultBitrate = 2'500'000;
}  // namespace

// Odd sizes are refused, while zero or negative FPS and bitrate become 15 and 2,500,000.
base::Result<Options> checkOptions(Options o) {
  if (o.Width <= 0 || o.Height <= 0 || o.Width % 2 != 0 || o.Height % 2 != 0) {
    return base::Fail("encoder size must be positive and even");
  }
  if (o.FPS <= 0) o.FPS = kDefaultFPS;
  if (o.Bitrate <= 0) o.Bitrate = kDefaultBitrate;
  return o;
}

}  // namespace tovc::video
