/*
 * Splits an Annex B access unit into NAL unit payloads at its three-byte start codes, reads each
 * unit's type from its header byte, and uses those types to decide whether a parameter-set blob
 * goes in front. SplitNALs feeds NALTypes, and WithParameterSets relies on NALTypes.
 */
#include "video/nal.h"

#include <algorithm>
#include <cstdint>

namespace tovc::video {

namespace {
// Marks that no start code has been seen yet, so bytes before the first start code are never
// returned as a unit.
constexpr std::size_t kNoStart = SIZE_MAX;
}  // namespace

std::vector<std::span<const std::uint8_t>> SplitNALs(std::span<const std::uint8_t> au) {
  std::vector<std::span<const std::uint8_t>> nals;
  std::size_t start = kNoStart;
  std::size_t i = 0;
  // Stops once fewer than three bytes remain, because a start code cannot fit after that point.
  while (i + 2 < au.size()) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      if (start != kNoStart) {
        std::size_t end = i;
        while (end > start && au[end - 1] == 0) --end;  // trailing zeros belong to the next start code
        nals.push_back(au.subspan(start, end - start));
      }
      // The next unit begins right after the 0,0,1. A four-byte start code is found at its last
      // three bytes, and its extra zero is trimmed from the unit before it.
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit runs to the end, and its trailing zeros are kept. A start code at the very end,
  // as in {0,0,1}, adds no unit.
  if (start != kNoStart && start < au.size()) nals.push_back(au.subspan(start));
  return nals;
}

std::vector<int> NALTypes(std::span<const std::uint8_t> au) {
  std::vector<int> types;
  for (auto nal : SplitNALs(au)) {
    // Takes the low five bits of the header byte, so 0x67 gives 7 (SPS) and 0x65 gives 5 (IDR).
    if (!nal.empty()) types.push_back(nal[0] & 0x1F);
  }
  return types;
}

std::vector<std::uint8_t> WithParameterSets(std::vector<std::uint8_t> au, std::span<const std::uint8_t> sps) {
  if (sps.empty()) return au;
  const std::vector<int> types = NALTypes(au);
  const bool idr = std::ranges::find(types, kNALIDR) != types.end();
  const bool hasSPS = std::ranges::find(types, kNALSPS) != types.end();
  // Only an IDR unit with no SPS in it gets the prefix. An access unit that already has an SPS, or
  // that holds only non-IDR slices, comes back unchanged.
  if (!idr || hasSPS) return au;
  std::vector<std::uint8_t> out;
  out.reserve(sps.size() + au.size());
  out.insert(out.end(), sps.begin(), sps.end());
  out.insert(out.end(), au.begin(), au.end());
  return out;
}

}  // namespace tovc::video
