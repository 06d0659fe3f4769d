// Test support: H.264 access units (Annex B, Constrained Baseline). On
// Linux OpenH264 encodes a moving test pattern; on Windows, which has no
// encoder under Wine, a plain grey picture is written directly (an intra
// key frame, then frames that repeat it).
#pragma once

#include <memory>

#include "base/base64.h"

namespace tovc::rtc::testing {

class TestH264 {
 public:
  TestH264(int width, int height, int fps);
  ~TestH264();
  TestH264(const TestH264&) = delete;
  TestH264& operator=(const TestH264&) = delete;

  // The next frame's access unit; `key` forces an IDR frame with SPS/PPS.
  base::Bytes Next(bool key = false);

 private:
  struct Encoder;
  struct EncoderDeleter {
    void operator()(Encoder* e) const;
  };
  std::unique_ptr<Encoder, EncoderDeleter> enc_;
};

}  // namespace tovc::rtc::testing
