// The row kernels behind nv12Rows, i420Rows and scaleRows: a plain version that runs
// everywhere and an AVX2 one chosen at run time. Both give identical bytes;
// the tests hold each against the formulas.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace tovc::video {

bool hasAVX2();

void nv12RowsScalar(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z);
void nv12RowsAVX2(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z);

void i420RowsScalar(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z);
void i420RowsAVX2(const image::RGBA& src, std::uint8_t* dst, int w, int h, int a, int z);

void scaleRowsScalar(image::RGBA& dst, const image::RGBA& src, int a, int z);
// Needs fastBoxes(dst, src): no box of more than kFastBoxPixels pixels.
void scaleRowsAVX2(image::RGBA& dst, const image::RGBA& src, int a, int z);
inline constexpr long kFastBoxPixels = 16'384;
bool fastBoxes(const image::RGBA& dst, const image::RGBA& src);

}  // namespace tovc::video
