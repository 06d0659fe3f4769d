// Pixel routines between capture and encoding: fitting a frame into a
// preset's limits, box-filter scaling and RGBA → NV12 conversion (BT.601,
// studio range). Large frames are split by rows over worker threads that live
// only within one call; the caller must not touch the source or the output
// until the call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "base/error.h"
#include "image/image.h"

namespace tovc::video {

// Frames with more pixels than this are split over workers.
inline constexpr long kParallelThreshold = 230'399;
inline constexpr int kMaxWorkers = 8;

// The encoding size of a w × h source under the limits: never enlarged,
// aspect kept to integer truncation, both sides even and at least 2.
// 0 × 0 for an empty source.
std::pair<int, int> FitSize(int w, int h, int maxW, int maxH);

// `src` scaled to w × h with a box filter. Returns `src` itself when it is
// already w × h at origin (0,0); otherwise writes into `dst` (reallocated
// unless its bounds are exactly (0,0)–(w,h)) and returns `dst`.
const image::RGBA& ScaleInto(image::RGBA& dst, const image::RGBA& src, int w, int h);

// Converts `src` into NV12 in `dst`: a w × h luma plane, then h/2 rows of w
// interleaved U,V bytes. Fails when `dst` is smaller than w × h × 3 / 2;
// an odd last row or column is left unwritten.
base::Status ToNV12(const image::RGBA& src, std::span<std::uint8_t> dst);

// Bytes of a w × h picture in I420: the luma plane, then U and V planes of
// (w / 2) × (h / 2) each. 0 for an empty size.
std::size_t I420Size(int w, int h);

// The same conversion as ToNV12 into planar I420 (the layout above), in one
// pass over the pixels: each U and V byte equals NV12's. Fails when `dst` is
// smaller than I420Size; an odd last row or column is left unwritten.
base::Status ToI420(const image::RGBA& src, std::span<std::uint8_t> dst);

// Scales destination rows [a, z) of `dst` (already sized) from `src`.
void scaleRows(image::RGBA& dst, const image::RGBA& src, int a, int z);

// Converts row pairs [a, z) of `src` (w × h) into `dst`.
void nv12Rows(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z);

// Converts row pairs [a, z) of `src` (w × h) into the I420 planes at `dst`.
void i420Rows(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z);

// Runs f(from, to) over ranges covering [0, rows): on the caller's thread
// when `pixels` is at most the threshold or one worker is allowed, else over
// up to min(processors, 8) threads. Returns when every range is done.
void parallelRows(int rows, long pixels, const std::function<void(int, int)>& f);

}  // namespace tovc::video
