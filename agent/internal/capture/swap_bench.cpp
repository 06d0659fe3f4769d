#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/capture.h"
#include "capture/swap.h"

namespace tovc::capture {
namespace {

// A whole frame of `pixels`, split over threads when large enough.
void BM_SwapBGRA(benchmark::State& state) {
  std::size_t pixels = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> src(pixels * 4, 0x5A), dst(pixels * 4);
  for (auto _ : state) {
    SwapBGRA(dst, src);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels * 4));
}
BENCHMARK(BM_SwapBGRA)->Arg(640 * 400)->Arg(1920 * 1080)->Arg(3840 * 2160)->UseRealTime();

// The same frame on the calling thread only.
void BM_SwapRangeOneThread(benchmark::State& state) {
  std::size_t pixels = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> src(pixels * 4, 0x5A), dst(pixels * 4);
  for (auto _ : state) {
    swapRange(dst.data(), src.data(), 0, pixels);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels * 4));
}
BENCHMARK(BM_SwapRangeOneThread)->Arg(1920 * 1080)->UseRealTime();

// The plain kernel, for comparison with the one swapRange picks.
void BM_SwapRangeScalar(benchmark::State& state) {
  std::size_t pixels = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> src(pixels * 4, 0x5A), dst(pixels * 4);
  for (auto _ : state) {
    swapRangeScalar(dst.data(), src.data(), 0, pixels);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels * 4));
}
BENCHMARK(BM_SwapRangeScalar)->Arg(1920 * 1080)->UseRealTime();

}  // namespace
}  // namespace tovc::capture

BENCHMARK_MAIN();
