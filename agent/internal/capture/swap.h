// Internals of SwapBGRA, visible to its tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovc::capture {

// Pixel count from which SwapBGRA splits the work over threads.
inline constexpr std::size_t kParallelSwapPixels = 0x40000;
inline constexpr unsigned kMaxSwapThreads = 8;

// Converts pixels [a, b) of src into dst, with the fastest kernel this
// processor has.
void swapRange(std::uint8_t* dst, const std::uint8_t* src, std::size_t a, std::size_t b);

// The kernels behind swapRange: a plain one that runs everywhere and an AVX2
// one (only where the processor has AVX2). Both give identical bytes.
void swapRangeScalar(std::uint8_t* dst, const std::uint8_t* src, std::size_t a, std::size_t b);
void swapRangeAVX2(std::uint8_t* dst, const std::uint8_t* src, std::size_t a, std::size_t b);
bool swapHasAVX2();

// How many threads SwapBGRA uses for `pixels` pixels with `procs` processors.
unsigned swapParts(std::size_t pixels, unsigned procs);

}  // namespace tovc::capture
