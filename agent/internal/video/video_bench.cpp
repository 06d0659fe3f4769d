// Our pixel routines against libyuv's on the same 1920 × 1080 frame, the
// still-frame encoder, and OpenH264 on desktop-like pictures. Comparison
// benchmarks time both sides in the same loop and report ours/libyuv as
// "ratio" of the medians (below 1 means we are faster); the reported time
// is ours.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "capture/capture.h"
#include "capture/swap.h"
#include "frames/frames.h"
#include "video/pixels.h"
#include "video/testimage.h"
#include "video/video.h"

namespace tovc::video {
namespace {

constexpr int W = 1920, H = 1080;

const image::RGBA& frame() {
  static const image::RGBA img = testing::DesktopPicture(W, H, 0);
  return img;
}

// Times of one call: wall clock and the calling thread's CPU time.
struct Times {
  double wall = 0, cpu = 0;
};

double threadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <class F>
Times timed(F f) {
  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = threadCPU();
  f();
  const double c1 = threadCPU();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(), c1 - c0};
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Runs ours and libyuv's alternately. A single-threaded comparison uses the
// thread's CPU time, which other load on the machine barely disturbs; a
// parallel one has to use wall time, and reports medians, which preemption
// by the machine's other work disturbs less than means.
template <class Ours, class Theirs>
void compare(benchmark::State& state, bool parallel, Ours ours, Theirs theirs) {
  std::vector<double> oursTimes, theirsTimes;
  for (auto _ : state) {
    const Times o = timed(ours), t = timed(theirs);
    oursTimes.push_back(parallel ? o.wall : o.cpu);
    theirsTimes.push_back(parallel ? t.wall : t.cpu);
    state.SetIterationTime(oursTimes.back());
  }
  if (oursTimes.empty()) return;
  const double oursMedian = median(oursTimes), theirsMedian = median(theirsTimes);
  state.counters["ours_median_ms"] = oursMedian * 1000;
  state.counters["libyuv_median_ms"] = theirsMedian * 1000;
  state.counters["ratio"] = oursMedian / theirsMedian;
}

void BM_ToNV12(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  const image::RGBA& src = frame();
  std::vector<std::uint8_t> ours(W * H * 3 / 2), theirs(W * H * 3 / 2);
  compare(
      state, parallel,
      [&] {
        if (parallel) {
          (void)ToNV12(src, ours);
        } else {
          nv12Rows(src, ours.data(), W, H, 0, H / 2);
        }
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        // libyuv names formats by word order: its "ABGR" is R,G,B,A in memory.
        libyuv::ABGRToNV12(src.Data(), src.Stride(), theirs.data(), W, theirs.data() + W * H, W, W, H);
        benchmark::DoNotOptimize(theirs.data());
      });
}
BENCHMARK(BM_ToNV12)->ArgName("parallel")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The planar form that OpenH264 takes, in one pass from RGBA.
void BM_ToI420(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  const image::RGBA& src = frame();
  std::vector<std::uint8_t> ours(I420Size(W, H)), theirs(I420Size(W, H));
  std::uint8_t *u = theirs.data() + W * H, *v = u + W * H / 4;
  compare(
      state, parallel,
      [&] {
        if (parallel) {
          (void)ToI420(src, ours);
        } else {
          i420Rows(src, ours.data(), W, H, 0, H / 2);
        }
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        libyuv::ABGRToI420(src.Data(), src.Stride(), theirs.data(), W, u, W / 2, v, W / 2, W, H);
        benchmark::DoNotOptimize(theirs.data());
      });
}
BENCHMARK(BM_ToI420)->ArgName("parallel")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arguments: parallel, source width and height; the target is 1280 × 720.
// 1920 × 1080 takes boxes of at most 2 × 2 source pixels, 3840 × 2160 boxes
// of 3 × 3 (the general kernel).
void BM_ScaleTo720(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  const int sw = int(state.range(1)), sh = int(state.range(2));
  const image::RGBA src = sw == W ? frame() : testing::DesktopPicture(sw, sh, 0);
  image::RGBA ours(image::MakeRect(0, 0, 1280, 720)), theirs(image::MakeRect(0, 0, 1280, 720));
  compare(
      state, parallel,
      [&] {
        if (parallel) {
          ScaleInto(ours, src, 1280, 720);
        } else {
          scaleRows(ours, src, 0, 720);
        }
        benchmark::DoNotOptimize(ours.Data());
      },
      [&] {
        libyuv::ARGBScale(src.Data(), src.Stride(), sw, sh, theirs.Data(), theirs.Stride(), 1280, 720,
                          libyuv::kFilterBox);
        benchmark::DoNotOptimize(theirs.Data());
      });
}
BENCHMARK(BM_ScaleTo720)
    ->ArgNames({"parallel", "w", "h"})
    ->Args({0, 1920, 1080})
    ->Args({1, 1920, 1080})
    ->Args({0, 3840, 2160})
    ->Args({1, 3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SwapBGRA(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  const image::RGBA& src = frame();
  const std::span<const std::uint8_t> in(src.Data(), std::size_t(W) * H * 4);
  std::vector<std::uint8_t> ours(in.size()), theirs(in.size());
  compare(
      state, parallel,
      [&] {
        if (parallel) {
          capture::SwapBGRA(ours, in);
        } else {
          capture::swapRange(ours.data(), in.data(), 0, std::size_t(W) * H);
        }
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        libyuv::ARGBToABGR(in.data(), W * 4, theirs.data(), W * 4, W, H);
        benchmark::DoNotOptimize(theirs.data());
      });
}
BENCHMARK(BM_SwapBGRA)->ArgName("parallel")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StillFrame(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  frames::Encoder enc = frames::NewEncoder(60, 1920);
  const image::RGBA pics[2] = {testing::DesktopPicture(W, H, 0), testing::DesktopPicture(W, H, 1)};
  std::size_t bytes = 0, i = 0;
  for (auto _ : state) {
    auto chunks = enc.Encode(pics[changing ? i++ % 2 : 0]);
    for (const auto& c : *chunks) bytes += c.size();
  }
  state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_StillFrame)->ArgName("changing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenH264(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool changing = state.range(2) != 0;
  auto enc = NewH264({w, h, 30, 2'500'000});
  if (!enc) {
    state.SkipWithError(enc.error().Text().c_str());
    return;
  }
  std::vector<image::RGBA> pics;
  for (int f = 0; f < (changing ? 8 : 1); ++f) pics.push_back(testing::DesktopPicture(w, h, f));
  std::size_t bytes = 0, i = 0, skipped = 0;
  for (auto _ : state) {
    auto units = (*enc)->Encode(pics[i % pics.size()], std::chrono::milliseconds(33 * i));
    ++i;
    if (units->empty()) ++skipped;
    for (const auto& u : *units) bytes += u.size();
  }
  // Rate control skips a frame now and then (that costs little), so "fps"
  // is the pace of calls; "skipped" says how many produced nothing.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["skipped"] = double(skipped) / double(state.iterations());
  state.counters["kbit_per_frame"] = double(bytes) * 8 / 1000 / double(state.iterations());
}
BENCHMARK(BM_OpenH264)
    ->ArgNames({"w", "h", "changing"})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovc::video

BENCHMARK_MAIN();
