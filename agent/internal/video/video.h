// The H.264 encoder as the screen pipeline sees it. Everything platform-bound
// (Media Foundation on Windows, OpenH264 on Linux) hides behind Encoder and
// the NewH264 factory.
//
// Threads: Encode and Close are called by one thread at a time (the screen
// sender); ForceKeyframe and SetBitrate may be called from any thread at any
// time and take effect before the next frame is encoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "image/image.h"

namespace tovc::video {

struct Options {
  int Width = 0;    // pixels, positive and even
  int Height = 0;   // pixels, positive and even
  int FPS = 0;      // frames per second; 0 or less means 15
  int Bitrate = 0;  // bits per second; 0 or less means 2,500,000
};

// One access unit in Annex B form (start codes before every NAL unit).
using Unit = std::vector<std::uint8_t>;

class Encoder {
 public:
  virtual ~Encoder() = default;

  // Encodes one frame whose bounds are exactly Width × Height (the origin may
  // be anywhere). `ts` is the frame's presentation time. Returns zero or more
  // access units; a key frame's unit carries the parameter sets in front, so
  // it decodes on its own. A failed frame leaves the encoder usable. After
  // Close it fails with "encoder closed".
  virtual base::Result<std::vector<Unit>> Encode(const image::RGBA& img, std::chrono::nanoseconds ts) = 0;
  // The next encoded frame is a key frame.
  virtual void ForceKeyframe() = 0;
  // Releases the encoder's resources; a second call does nothing.
  virtual base::Status Close() = 0;
};

// Optional: an encoder whose target bitrate can change while it runs.
// Values of 0 or less are ignored.
class BitrateSetter {
 public:
  virtual ~BitrateSetter() = default;
  virtual void SetBitrate(int bps) = 0;
};

// Optional: an encoder that can show the picture it encoded last once more
// without encoding it again. Called by the thread that calls Encode.
class Repeating {
 public:
  virtual ~Repeating() = default;
  // An access unit that shows the last encoded picture again, or none when
  // the encoder cannot make one now (then encode the picture instead).
  virtual std::optional<Unit> Repeat() = 0;
};

// Optional: a display name for the statistics ("Software H.264 (Microsoft)").
class Named {
 public:
  virtual ~Named() = default;
  virtual std::string Name() const = 0;
};

// "no H.264 encoder available"
extern const base::Error ErrUnsupported;

// Checks and completes the options, then makes this platform's encoder.
// Fails with "encoder size must be positive and even", ErrUnsupported (maybe
// wrapped) when the platform has no encoder, or the platform's start-up error.
base::Result<std::unique_ptr<Encoder>> NewH264(Options o);

// NewH264's checks: the size must be positive and even ("encoder size must
// be positive and even"); FPS and Bitrate of 0 or less take their defaults.
base::Result<Options> checkOptions(Options o);

// The platform half of NewH264, defined by the platform's source file
// (h264_linux.cpp, mf_windows.cpp). `o` is already checked and has its
// defaults applied.
base::Result<std::unique_ptr<Encoder>> newPlatformH264(const Options& o);

}  // namespace tovc::video
