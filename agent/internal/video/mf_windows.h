// H.264 on Media Foundation: one encoder thread per transform (hardware,
// asynchronous, or Microsoft's software one, synchronous), and the wrapper
// that moves a failing hardware encoder to software for good.
#pragma once

#include <windows.h>
// windows.h first
#include <mftransform.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "video/video.h"

namespace tovc::video {

// "<what> failed: 0x%08X"
base::Error hrError(const char* what, HRESULT hr);

inline constexpr auto kAsyncWait = std::chrono::milliseconds(150);
inline constexpr int kMaxEmpty = 15;

struct mfApi;

class mfEncoder final : public Encoder, public BitrateSetter, public Named {
 public:
  mfEncoder(const Options& o, bool hw);
  ~mfEncoder() override;

  base::Result<std::vector<Unit>> Encode(const image::RGBA& img, std::chrono::nanoseconds ts) override;
  void ForceKeyframe() override { forceKey_ = true; }
  void SetBitrate(int bps) override {
    if (bps > 0) bitrate_ = bps;
  }
  std::string Name() const override;
  // Signals the thread to end and returns at once; the destructor joins it.
  base::Status Close() override;

  // Starts the thread and waits for its ready report.
  base::Status start();

 private:
  struct job {
    const image::RGBA* img;
    std::chrono::nanoseconds ts;
    bool taken = false, done = false;
    base::Result<std::vector<Unit>> result;
  };
  struct session;

  void loop();
  base::Status run(session& s);
  base::Status setUp(session& s);
  base::Status createHardware(session& s);
  base::Status configure(session& s);
  base::Result<IMFMediaType*> newType(session& s, const GUID& sub);
  base::Result<std::vector<Unit>> serve(session& s, job& j);
  base::Status feed(session& s, std::chrono::nanoseconds ts);
  base::Result<std::vector<Unit>> encodeOne(session& s, std::chrono::nanoseconds ts);
  base::Result<std::vector<Unit>> encodeAsync(session& s, std::chrono::nanoseconds ts);
  base::Result<std::optional<Unit>> pullOutput(session& s);
  // One ProcessOutput call with a sample supplied when the transform wants
  // one; `hr` is its result, the unit is there when it gave data.
  base::Result<std::optional<Unit>> processOutput(session& s, HRESULT& hr);
  base::Result<IMFSample*> outputSample(session& s);
  job* nextJob();
  void ready(base::Status st);

  const Options opts_;
  const bool hw_;
  std::atomic<bool> forceKey_{false};
  std::atomic<std::int64_t> bitrate_{0};
  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  std::string name_ = "Software H.264 (Microsoft)";
  job* pending_ = nullptr;
  bool closed_ = false;
  std::optional<base::Status> ready_;
  int needInput_ = 0;  // encoder thread only
  std::jthread thread_;
};

// Starts one encoder; its start-up error when it did not come up.
base::Result<std::unique_ptr<Encoder>> startMF(const Options& o, bool hw);

// NewH264's platform half over a given starter (startMF, or a test's):
// hardware wrapped in a fallback unless TOVC_NO_HW_ENCODER is set, else
// software alone.
using Starter = std::function<base::Result<std::unique_ptr<Encoder>>(const Options&, bool hw)>;
base::Result<std::unique_ptr<Encoder>> newH264With(const Options& o, const Starter& start);

// The transform's sequence header (parameter sets with start codes); empty
// when unknown or 4,096 bytes and larger.
std::vector<std::uint8_t> currentSeqHeader(IMFTransform* tf);
base::Result<IMFSample*> newSample(DWORD size);
Unit readSample(IMFSample* sample);

// Starts the software encoder with the given options.
using SoftStarter = std::function<base::Result<std::unique_ptr<Encoder>>(const Options&)>;

class fallback final : public Encoder, public BitrateSetter, public Named {
 public:
  fallback(std::unique_ptr<Encoder> hw, Options o, SoftStarter soft);
  base::Result<std::vector<Unit>> Encode(const image::RGBA& img, std::chrono::nanoseconds ts) override;
  void ForceKeyframe() override { cur_->ForceKeyframe(); }
  void SetBitrate(int bps) override;
  std::string Name() const override;
  base::Status Close() override { return cur_->Close(); }

 private:
  std::unique_ptr<Encoder> cur_;
  Options opts_;
  SoftStarter startSoft_;
  bool soft_ = false;
  int empty_ = 0;
  int rate_ = 0;
};

}  // namespace tovc::video
