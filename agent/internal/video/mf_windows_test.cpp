/*
 * Tests for a machine with no H.264 encoder: NewH264 and startMF fail with readable errors, the
 * encoder's size and closed checks work without a thread, and hrError formats codes in hex.
 * Scripted encoders then replace the real ones. This lets fallback's move from hardware to
 * software, with its bitrate and key frame, and newH264With's choice be traced frame by frame.
 */
#include "video/mf_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

namespace tovc::video {
namespace {

// 64x48 frames and a bitrate of 1,000,000, used both for the encoders and for the fallback's
// software start.
const Options kOpts{64, 48, 15, 1'000'000};

// Sets the variable for one scope and empties it afterwards; newH264With treats an empty value as
// unset.
struct EnvVar {
  explicit EnvVar(const char* v) { _putenv_s("TOVC_NO_HW_ENCODER", v); }
  ~EnvVar() { _putenv_s("TOVC_NO_HW_ENCODER", ""); }
};

TEST(MediaFoundation, WithoutAnyEncoderNewH264IsUnsupportedAndSaysWhy) {
  // With or without the hardware attempt, software creation is what fails. So the text is the
  // create error wrapped by unsupported.
  for (const char* env : {"", "1"}) {
    EnvVar e(env);
    auto enc = NewH264(kOpts);
    ASSERT_FALSE(enc) << env;
    EXPECT_TRUE(enc.error().Is(ErrUnsupported));
    EXPECT_TRUE(enc.error().Text().starts_with("no H.264 encoder available (create H.264 encoder failed: 0x"))
        << enc.error().Text();
    EXPECT_TRUE(enc.error().Text().ends_with(")"));
  }
  // The height 719 is odd, so the options are refused before any encoder is tried.
  EXPECT_EQ("encoder size must be positive and even", NewH264({1280, 719, 15, 0}).error().Text());
}

TEST(MediaFoundation, NoHardwareEncoderHere) {
  auto hw = startMF(kOpts, true);
  ASSERT_FALSE(hw);
  EXPECT_EQ("no hardware H.264 encoder", hw.error().Text());
}

TEST(MediaFoundation, EncodeChecksTheSizeAndRefusesAfterClose) {
  mfEncoder e(kOpts, false);  // never started: neither call may reach a thread
  image::RGBA wrong(image::MakeRect(0, 0, 64, 50));
  EXPECT_EQ("frame size does not match the encoder", e.Encode(wrong, {}).error().Text());
  EXPECT_TRUE(e.Close());
  EXPECT_TRUE(e.Close());
  // Only the width and height are compared, 64x48 here, so a non-zero origin passes the size check
  // and reaches the closed check.
  image::RGBA right(image::MakeRect(10, 10, 74, 58));  // any origin
  EXPECT_EQ("encoder closed", e.Encode(right, {}).error().Text());
}

TEST(MediaFoundation, ResultCodesAreFormattedInHex) {
  EXPECT_EQ("MFStartup failed: 0x80004001", hrError("MFStartup", HRESULT(0x80004001)).Text());
  EXPECT_EQ("set frame size failed: 0x00000001", hrError("set frame size", 1).Text());
}

// An encoder that follows a script of results and records what it is told.
struct Scripted : Encoder, BitrateSetter, Named {
  struct Log {
    int frames = 0, keyframes = 0, closes = 0, keyBeforeFirstFrame = -1;
    std::vector<int> rates;
  };
  std::deque<base::Result<std::vector<Unit>>> results;
  Log* log;
  std::string name;
  Scripted(Log* l, std::string n) : log(l), name(std::move(n)) {}
  base::Result<std::vector<Unit>> Encode(const image::RGBA&, std::chrono::nanoseconds) override {
    // Records how many key frames were forced before the first frame. This shows whether fallback
    // asked the new encoder for a key frame before encoding with it.
    if (log->keyBeforeFirstFrame < 0) log->keyBeforeFirstFrame = log->keyframes;
    log->frames++;
    // Once the script runs out, every frame gives an empty result without an error.
    if (results.empty()) return std::vector<Unit>{};
    auto r = results.front();
    results.pop_front();
    return r;
  }
  void ForceKeyframe() override { log->keyframes++; }
  void SetBitrate(int bps) override { log->rates.push_back(bps); }
  std::string Name() const override { return name; }
  base::Status Close() override {
    log->closes++;
    return {};
  }
};

struct Rig {
  Scripted::Log hwLog, softLog;
  std::vector<Options> softStarts;
  bool softFails = false;
  Scripted* hw = nullptr;
  std::unique_ptr<fallback> fb;
  image::RGBA img{image::MakeRect(0, 0, 64, 48)};

  Rig() {
    auto h = std::make_unique<Scripted>(&hwLog, "H.264 on the Test Card");
    hw = h.get();
    fb = std::make_unique<fallback>(
        std::move(h), kOpts, [this](const Options& o) -> base::Result<std::unique_ptr<Encoder>> {
          softStarts.push_back(o);
          if (softFails) return base::Fail(ErrUnsupported);
          auto s = std::make_unique<Scripted>(&softLog, "Software H.264 (Microsoft)");
          s->results.push_back(std::vector<Unit>{{0, 0, 0, 1, 0x65}});
          return std::unique_ptr<Encoder>(std::move(s));
        });
  }
  base::Result<std::vector<Unit>> encode() { return fb->Encode(img, std::chrono::nanoseconds(0)); }
};

TEST(Fallback, FifteenEmptyResultsInARowMoveToSoftware) {
  Rig r;
  r.hw->results.assign(20, std::vector<Unit>{});
  // Frame 4 gives a unit, which resets the count. The 14 empty frames after it stay under
  // kMaxEmpty, 15.
  r.hw->results[3] = std::vector<Unit>{{0, 0, 1, 0x41}};  // resets the count
  r.fb->SetBitrate(700'000);
  for (int i = 0; i < 4 + 14; i++) ASSERT_TRUE(r.encode());
  EXPECT_TRUE(r.softStarts.empty());
  EXPECT_EQ("H.264 on the Test Card", r.fb->Name());

  // Frame 19 makes 15 empty results in a row, so this same call switches and re-encodes the frame.
  auto out = r.encode();  // the 15th empty one in a row
  ASSERT_TRUE(out);
  ASSERT_EQ(1u, r.softStarts.size());
  EXPECT_EQ(700'000, r.softStarts[0].Bitrate);
  EXPECT_EQ(kOpts.Width, r.softStarts[0].Width);
  EXPECT_EQ(1, r.hwLog.closes);
  EXPECT_EQ(1u, out->size());  // the same frame, encoded by software
  // The software encoder saw one forced key frame before its first frame.
  EXPECT_EQ(1, r.softLog.keyBeforeFirstFrame);
  EXPECT_EQ("Software H.264 (Microsoft)", r.fb->Name());

  // After the switch there is no further switching, so 30 more empty results start nothing.
  for (int i = 0; i < 30; i++) ASSERT_TRUE(r.encode());  // empty results no longer count
  EXPECT_EQ(1u, r.softStarts.size());
  r.fb->SetBitrate(900'000);
  // The earlier 700,000 reached software through its Options, so only the later SetBitrate call
  // appears in the software log.
  EXPECT_EQ(std::vector{900'000}, r.softLog.rates);
}

TEST(Fallback, AnErrorSwitchesAtOnceWithTheOptionsBitrateWhenNoneWasSet) {
  Rig r;
  // One error is enough: this call switches at once and returns software's unit instead of the
  // error.
  r.hw->results.push_back(base::Fail("ProcessOutput: hardware encoder failed: 0x8000FFFF"));
  auto out = r.encode();
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(1u, r.softStarts.size());
  EXPECT_EQ(kOpts.Bitrate, r.softStarts[0].Bitrate);
  EXPECT_EQ(1, r.softLog.keyframes);
}

TEST(Fallback, SoftwareThatWillNotStartIsReported) {
  Rig r;
  r.softFails = true;
  r.hw->results.push_back(base::Fail("boom"));
  auto out = r.encode();
  ASSERT_FALSE(out);
  // Both causes are kept in the text, and Is(ErrUnsupported) still holds through the wrapping.
  EXPECT_EQ("hardware encoder failed (boom) and software didn't start: no H.264 encoder available",
            out.error().Text());
  EXPECT_TRUE(out.error().Is(ErrUnsupported));
}

TEST(NewH264With, HardwareIsWrappedUnlessSwitchedOff) {
  std::vector<bool> asked;
  bool hwWorks = true;
  Scripted::Log log;
  Starter start = [&](const Options&, bool hw) -> base::Result<std::unique_ptr<Encoder>> {
    asked.push_back(hw);
    if (hw && !hwWorks) return base::Fail("no hardware H.264 encoder");
    return std::unique_ptr<Encoder>(std::make_unique<Scripted>(&log, hw ? "hw" : "sw"));
  };
  {
    // Hardware starts, so the result is wrapped in a fallback and software is never asked for.
    auto e = newH264With(kOpts, start);
    ASSERT_TRUE(e);
    EXPECT_NE(nullptr, dynamic_cast<fallback*>(e->get()));
    EXPECT_EQ(std::vector{true}, asked);
  }
  asked.clear();
  hwWorks = false;
  {
    // Hardware fails, so software is started as a plain encoder, asked for right after hardware.
    auto e = newH264With(kOpts, start);
    ASSERT_TRUE(e);
    EXPECT_EQ(nullptr, dynamic_cast<fallback*>(e->get()));
    EXPECT_EQ((std::vector{true, false}), asked);
  }
  asked.clear();
  hwWorks = true;
  // With the variable set, hardware is never tried, even though it would work.
  EnvVar off("yes");
  auto e = newH264With(kOpts, start);
  ASSERT_TRUE(e);
  EXPECT_EQ(nullptr, dynamic_cast<fallback*>(e->get()));
  EXPECT_EQ(std::vector{false}, asked);
}

}  // namespace
}  // namespace tovc::video
