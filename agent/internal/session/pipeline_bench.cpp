// The pipeline's per-frame work on a real X server: X11 capture, fitting to
// a preset and OpenH264 encoding, on a still and on a busy desktop. Run it
// on Xvfb of the size to measure (TOVC_XVFB_SIZE with scripts/with-xvfb.sh).
// Counters: fps (frames per wall-clock second), CPU per frame (process CPU,
// every thread), and the bitrate the stream would have at the preset's rate.
#include <benchmark/benchmark.h>

#include "capture/capture.h"
#include "session/pipeline_x11_draw_test.h"
#include "session/stream_video.h"
#include "video/pixels.h"

namespace tovc::session {
namespace {

const char* presetNames[] = {"auto", "sharp", "smooth", "low"};

// range(0): preset index; range(1): 1 for a busy desktop (a square moves
// every frame), 0 for a still one.
void BM_CaptureScaleEncode(benchmark::State& state) {
  const preset& pr = presets.at(presetNames[state.range(0)]);
  bool busy = state.range(1) != 0;
  testing::screen scr;
  auto src = capture::NewNative();
  if (!src || !scr.ok() || !src->Open()) {
    state.SkipWithError("no X display");
    return;
  }
  scr.fill(0x336699, 0, 0, 4000, 4000);
  scr.fill(0xeeeeee, 100, 100, 600, 400);
  image::RGBA frame, scaled;
  if (!src->Grab(frame)) {
    state.SkipWithError("grab failed");
    return;
  }
  auto [w, h] = video::FitSize(frame.Width(), frame.Height(), pr.maxW, pr.maxH);
  int fps = frameRate(pr, 0, false);
  auto enc = video::NewH264({w, h, fps, adaptTarget(pr, w, h, fps, nullptr)});
  if (!enc) {
    state.SkipWithError("no encoder");
    return;
  }
  std::int64_t bytes = 0, frames = 0;
  for (auto _ : state) {
    if (busy) {
      int x = int(frames * 37 % (frame.Width() - 200)), y = int(frames * 23 % (frame.Height() - 200));
      scr.fill(0x10000 * std::uint32_t(frames % 255) + 0x8040, x, y, 200, 200);
    }
    if (!src->Grab(frame)) continue;
    const auto& pic = video::ScaleInto(scaled, frame, w, h);
    auto ts = std::chrono::nanoseconds(std::chrono::seconds(1)) / fps * frames;
    auto units = (*enc)->Encode(pic, ts);
    if (units) {
      for (const auto& u : *units) bytes += std::int64_t(u.size());
    }
    frames++;
  }
  (void)(*enc)->Close();
  (void)src->Close();
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["kbps_at_preset_fps"] = frames ? double(bytes) * 8 * fps / double(frames) / 1000 : 0;
  state.SetLabel(std::string(presetNames[state.range(0)]) + " " + std::to_string(w) + "x" +
                 std::to_string(h) + (busy ? " busy" : " still"));
}

BENCHMARK(BM_CaptureScaleEncode)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovc::session

BENCHMARK_MAIN();
