#include <wels/codec_api.h>

#include <algorithm>
#include <stdexcept>

#include "rtc/test_h264.h"

namespace tovc::rtc::testing {

struct TestH264::Encoder {
  ISVCEncoder* svc = nullptr;
  int width, height, fps;
  int frame = 0;
  base::Bytes yuv;
};

void TestH264::EncoderDeleter::operator()(Encoder* e) const {
  if (e->svc) {
    e->svc->Uninitialize();
    WelsDestroySVCEncoder(e->svc);
  }
  delete e;
}

TestH264::TestH264(int width, int height, int fps) : enc_(new Encoder{nullptr, width, height, fps, 0, {}}) {
  if (WelsCreateSVCEncoder(&enc_->svc) != 0 || !enc_->svc) throw std::runtime_error("no OpenH264 encoder");
  SEncParamExt p;
  enc_->svc->GetDefaultParams(&p);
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
  if (enc_->svc->InitializeExt(&p) != 0) throw std::runtime_error("OpenH264 initialisation failed");
  enc_->yuv.resize(static_cast<std::size_t>(width * height * 3 / 2));
}

TestH264::~TestH264() = default;

base::Bytes TestH264::Next(bool key) {
  auto& e = *enc_;
  // A diagonal gradient that moves a little every frame, with grey chroma.
  auto* y = e.yuv.data();
  for (int r = 0; r < e.height; ++r) {
    for (int c = 0; c < e.width; ++c)
      y[r * e.width + c] = static_cast<std::uint8_t>((r + c + e.frame * 4) & 0xFF);
  }
  std::fill(e.yuv.begin() + e.width * e.height, e.yuv.end(), 128);

  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = e.width;
  pic.iPicHeight = e.height;
  pic.iStride[0] = e.width;
  pic.iStride[1] = pic.iStride[2] = e.width / 2;
  pic.pData[0] = y;
  pic.pData[1] = y + e.width * e.height;
  pic.pData[2] = pic.pData[1] + e.width * e.height / 4;
  pic.uiTimeStamp = static_cast<long long>(e.frame) * 1000 / e.fps;
  ++e.frame;
  if (key) e.svc->ForceIntraFrame(true);
  SFrameBSInfo info{};
  base::Bytes au;
  if (e.svc->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) return au;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    int size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) size += layer.pNalLengthInByte[n];
    au.insert(au.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  return au;
}

}  // namespace tovc::rtc::testing
