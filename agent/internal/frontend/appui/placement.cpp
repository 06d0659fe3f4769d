#include "frontend/appui/placement.h"

#include <algorithm>

namespace tovc::appui {

namespace {

// The start of a span of `size` centred in [from, from + room), moved inside
// it as far as it fits; a longer span starts at `from`.
int centredInside(int from, int room, int size) {
  int start = from + (room - size) / 2;
  return std::max(from, std::min(start, from + room - size));
}

}  // namespace

box placeInside(const box& area, int width, int height, int minHeight) {
  box b;
  b.width = std::min(width, area.width);
  b.height = std::max(std::min(height, area.height), minHeight);
  b.x = centredInside(area.x, area.width, b.width);
  b.y = centredInside(area.y, area.height, b.height);
  return b;
}

}  // namespace tovc::appui
