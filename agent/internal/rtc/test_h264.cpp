#include "rtc/test_h264.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <stdexcept>

namespace tovc::rtc::testing {

TestH264::TestH264(int width, int height, int fps) : width_(width), height_(height), fps_(fps) {
  if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) throw std::runtime_error("no OpenH264 encoder");
  SEncParamExt p;
  enc_->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = width;
  p.iPicHeight = height;
  p.iTargetBitrate = 2'000'000;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = static_cast<float>(fps);
  p.iSpatialLayerNum = 1;
  p.sSpatialLayers[0].iVideoWidth = width;
  p.sSpatialLayers[0].iVideoHeight = height;
  p.sSpatialLayers[0].fFrameRate = static_cast<float>(fps);
  p.sSpatialLayers[0].iSpatialBitrate = 2'000'000;
  p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
  p.uiIntraPeriod = 0;
  p.bEnableFrameSkip = false;
  p.iMultipleThreadIdc = 1;
  if (enc_->InitializeExt(&p) != 0) throw std::runtime_error("OpenH264 initialisation failed");
  yuv_.resize(static_cast<std::size_t>(width * height * 3 / 2));
}

TestH264::~TestH264() {
  if (enc_) {
    enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
  }
}

base::Bytes TestH264::Next(bool key) {
  // A diagonal gradient that moves a little every frame, with grey chroma.
  auto* y = yuv_.data();
  for (int r = 0; r < height_; ++r) {
    for (int c = 0; c < width_; ++c)
      y[r * width_ + c] = static_cast<std::uint8_t>((r + c + frame_ * 4) & 0xFF);
  }
  std::fill(yuv_.begin() + width_ * height_, yuv_.end(), 128);

  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = width_;
  pic.iPicHeight = height_;
  pic.iStride[0] = width_;
  pic.iStride[1] = pic.iStride[2] = width_ / 2;
  pic.pData[0] = y;
  pic.pData[1] = y + width_ * height_;
  pic.pData[2] = pic.pData[1] + width_ * height_ / 4;
  pic.uiTimeStamp = static_cast<long long>(frame_) * 1000 / fps_;
  ++frame_;
  if (key) enc_->ForceIntraFrame(true);
  SFrameBSInfo info{};
  base::Bytes au;
  if (enc_->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) return au;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    int size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) size += layer.pNalLengthInByte[n];
    au.insert(au.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  return au;
}

}  // namespace tovc::rtc::testing
