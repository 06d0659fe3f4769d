// Test support: H.264 access units (Annex B, Constrained Baseline) of a
// moving test pattern, made with OpenH264.
#pragma once

#include <memory>

#include "base/base64.h"

class ISVCEncoder;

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
  ISVCEncoder* enc_ = nullptr;
  int width_, height_, fps_;
  int frame_ = 0;
  base::Bytes yuv_;
};

}  // namespace tovc::rtc::testing
