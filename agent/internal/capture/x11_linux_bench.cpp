// Frame and pointer costs of the X11 source on the test's X server.
#include <benchmark/benchmark.h>

#include "capture/x11_linux.h"

namespace tovc::capture {
namespace {

void BM_Grab(benchmark::State& state) {
  auto src = NewX11(state.range(0) != 0);
  if (!src || !src->Open()) return state.SkipWithError("no X display");
  dynamic_cast<PointerSource&>(*src).SetPointerInFrame(state.range(1) != 0);
  image::RGBA frame;
  for (auto _ : state) {
    if (!src->Grab(frame)) return state.SkipWithError("grab failed");
    benchmark::DoNotOptimize(frame.Data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(frame.Stride()) * frame.Height());
  state.SetLabel(std::to_string(frame.Width()) + "x" + std::to_string(frame.Height()));
}
// Args: shared memory, pointer painted.
BENCHMARK(BM_Grab)->ArgNames({"shm", "pointer"})->Args({1, 0})->Args({1, 1})->Args({0, 0})->UseRealTime();

void BM_PointerAndShape(benchmark::State& state) {
  auto src = NewX11(true);
  if (!src || !src->Open()) return state.SkipWithError("no X display");
  auto& ptr = dynamic_cast<PointerSource&>(*src);
  for (auto _ : state) {
    if (state.range(0)) {
      benchmark::DoNotOptimize(ptr.PointerShape());
    } else {
      benchmark::DoNotOptimize(ptr.Pointer());
    }
  }
}
// Arg: 0 position only, 1 shape as PNG.
BENCHMARK(BM_PointerAndShape)->ArgName("shape")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace tovc::capture

BENCHMARK_MAIN();
