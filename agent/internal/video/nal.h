// Helpers for H.264 access units in Annex B form.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovc::video {

// NAL unit types.
inline constexpr int kNALSlice = 1;
inline constexpr int kNALIDR = 5;
inline constexpr int kNALSPS = 7;
inline constexpr int kNALPPS = 8;

// The NAL units of `au` (Annex B), without their start codes, in order.
std::vector<std::span<const std::uint8_t>> SplitNALs(std::span<const std::uint8_t> au);

// The NAL unit types (low 5 bits of each header byte) in `au`, in order.
std::vector<int> NALTypes(std::span<const std::uint8_t> au);

// `au` with the parameter sets `sps` (with their start codes) in front when
// it holds an IDR slice but no sequence parameter set; else `au` unchanged.
std::vector<std::uint8_t> WithParameterSets(std::vector<std::uint8_t> au, std::span<const std::uint8_t> sps);

}  // namespace tovc::video
