// H.264 on Linux through OpenH264: Constrained Baseline (CAVLC, no B-frames),
// real-time screen-content mode, constant bitrate. OpenH264 is not
// thread-safe, so key-frame and bitrate requests wait in atomics and are
// applied by Encode on the caller's thread before the next frame. An
// unchanged picture can go as a repeat of the last one (repeat.h), which
// costs no encoding.
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "video/pixels.h"
#include "video/repeat.h"
#include "video/video.h"

namespace tovc::video {

namespace {

// One key frame every 30 seconds at most, unless asked for sooner.
constexpr int kKeyFrameSeconds = 30;

class openH264 final : public Encoder, public BitrateSetter, public Repeating, public Named {
 public:
  openH264(ISVCEncoder* enc, const Options& o) : enc_(enc), opts_(o), i420_(I420Size(o.Width, o.Height)) {}
  ~openH264() override { (void)Close(); }

  base::Result<std::vector<Unit>> Encode(const image::RGBA& img, std::chrono::nanoseconds ts) override {
    if (!enc_) return base::Fail("encoder closed");
    if (img.Width() != opts_.Width || img.Height() != opts_.Height) {
      return base::Fail("frame size does not match the encoder");
    }
    applyRequests();
    // OpenH264 takes planar I420, converted straight from the RGBA pixels.
    if (auto st = ToI420(img, i420_); !st) return std::unexpected(st.error());

    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = opts_.Width;
    pic.iPicHeight = opts_.Height;
    const std::size_t lumaSize = std::size_t(opts_.Width) * opts_.Height;
    pic.iStride[0] = opts_.Width;
    pic.iStride[1] = pic.iStride[2] = opts_.Width / 2;
    pic.pData[0] = i420_.data();
    pic.pData[1] = i420_.data() + lumaSize;
    pic.pData[2] = i420_.data() + lumaSize + lumaSize / 4;
    pic.uiTimeStamp = std::chrono::duration_cast<std::chrono::milliseconds>(ts).count();

    SFrameBSInfo info{};
    if (int rv = enc_->EncodeFrame(&pic, &info); rv != cmResultSuccess) {
      return base::Fail("openh264 EncodeFrame failed: " + std::to_string(rv));
    }
    std::vector<Unit> units;
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return units;
    Unit au;
    au.reserve(std::size_t(info.iFrameSizeInBytes));
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      std::size_t len = 0;
      for (int n = 0; n < layer.iNalCount; ++n) len += std::size_t(layer.pNalLengthInByte[n]);
      au.insert(au.end(), layer.pBsBuf, layer.pBsBuf + len);
    }
    if (!au.empty()) units.push_back(repeats_.Pass(std::move(au)));
    return units;
  }

  std::optional<Unit> Repeat() override {
    if (!enc_ || forceKey_.load()) return std::nullopt;
    return repeats_.Next();
  }

  void ForceKeyframe() override { forceKey_.store(true); }

  void SetBitrate(int bps) override {
    if (bps > 0) bitrate_.store(bps);
  }

  std::string Name() const override { return "H.264 (OpenH264)"; }

  base::Status Close() override {
    if (enc_) {
      enc_->Uninitialize();
      WelsDestroySVCEncoder(enc_);
      enc_ = nullptr;
    }
    return {};
  }

 private:
  void applyRequests() {
    if (int bps = bitrate_.exchange(0); bps > 0) {
      SBitrateInfo rate{SPATIAL_LAYER_ALL, bps};
      enc_->SetOption(ENCODER_OPTION_BITRATE, &rate);
    }
    if (forceKey_.exchange(false)) enc_->ForceIntraFrame(true);
  }

  ISVCEncoder* enc_;
  Options opts_;
  std::vector<std::uint8_t> i420_;
  std::atomic<bool> forceKey_{false};
  std::atomic<int> bitrate_{0};
  Repeater repeats_;
};

// A picture of 720p or more is cut into one slice per core (up to four), so
// that OpenH264 encodes the slices at once: a 1080p frame of scrolling text
// took 20 ms instead of 26 on two cores, for no more CPU.
int threadsFor(const Options& o) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (std::int64_t(o.Width) * o.Height < 1280 * 720 || cores < 2) return 1;
  return int(std::min(cores, 4U));
}

SEncParamExt paramsFor(ISVCEncoder* enc, const Options& o) {
  SEncParamExt p;
  enc->GetDefaultParams(&p);
  p.iUsageType = SCREEN_CONTENT_REAL_TIME;
  p.iPicWidth = o.Width;
  p.iPicHeight = o.Height;
  p.iTargetBitrate = o.Bitrate;
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = float(o.FPS);
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.uiIntraPeriod = unsigned(o.FPS * kKeyFrameSeconds);
  p.iNumRefFrame = 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.iEntropyCodingModeFlag = 0;
  // Motion gets coarser frames rather than fewer: skipped frames stutter,
  // and a scene-change key frame costs many ordinary ones. Screen-content
  // mode still makes a picture that is new all over a key frame; the
  // sender's bit budget keeps those within the target.
  p.bEnableFrameSkip = false;
  p.bEnableSceneChangeDetect = false;
  // Screen-content rate control holds P frames at its floor (26 by
  // default) and spends only a fraction of a generous target there; a lower
  // floor makes text sharper in motion and after the re-encodes of a change,
  // for 15-50 % more bits at the same frame rate (1080p, text scrolling and
  // a window dragged). Key frames don't depend on it; a smaller target
  // still raises the QP as before.
  p.iMinQp = 20;
  p.iMaxQp = 51;
  const int threads = threadsFor(o);
  p.iMultipleThreadIdc = threads;
  p.bEnableDenoise = false;
  p.bEnableAdaptiveQuant = false;  // not offered for screen content
  p.bEnableBackgroundDetection = false;
  p.bEnableLongTermReference = false;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = o.Width;
  layer.iVideoHeight = o.Height;
  layer.fFrameRate = float(o.FPS);
  layer.iSpatialBitrate = o.Bitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = PRO_BASELINE;
  layer.sSliceArgument.uiSliceMode = threads > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = unsigned(threads);
  return p;
}

}  // namespace

base::Result<std::unique_ptr<Encoder>> newPlatformH264(const Options& o) {
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0 || !enc) return base::Fail(ErrUnsupported);
  int quiet = WELS_LOG_QUIET;
  enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  SEncParamExt p = paramsFor(enc, o);
  if (int rv = enc->InitializeExt(&p); rv != cmResultSuccess) {
    WelsDestroySVCEncoder(enc);
    return base::Fail(base::Error::Wrap("", ErrUnsupported,
                                        " (openh264 InitializeExt failed: " + std::to_string(rv) + ")"));
  }
  int format = videoFormatI420;
  enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return std::make_unique<openH264>(enc, o);
}

}  // namespace tovc::video
