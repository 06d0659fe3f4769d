#include "video/nal.h"

#include <algorithm>

namespace tovc::video {

namespace {
constexpr int kNALIDR = 5;
constexpr int kNALSPS = 7;
}  // namespace

std::vector<int> NALTypes(std::span<const std::uint8_t> b) {
  std::vector<int> types;
  const std::size_t n = b.size();
  std::size_t i = 0;
  while (i + 3 < n) {
    std::size_t header = 0;
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      header = i + 3;
    } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && i + 4 < n) {
      header = i + 4;
    } else {
      ++i;
      continue;
    }
    types.push_back(b[header] & 0x1F);
    i = header + 1;
  }
  return types;
}

std::vector<std::uint8_t> WithParameterSets(std::vector<std::uint8_t> au, std::span<const std::uint8_t> sps) {
  if (sps.empty()) return au;
  const std::vector<int> types = NALTypes(au);
  const bool idr = std::ranges::find(types, kNALIDR) != types.end();
  const bool hasSPS = std::ranges::find(types, kNALSPS) != types.end();
  if (!idr || hasSPS) return au;
  std::vector<std::uint8_t> out;
  out.reserve(sps.size() + au.size());
  out.insert(out.end(), sps.begin(), sps.end());
  out.insert(out.end(), au.begin(), au.end());
  return out;
}

}  // namespace tovc::video
