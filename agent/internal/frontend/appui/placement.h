// Where the window opens: as large as wanted where the screen allows, and
// always whole inside the work area (the screen less its task bars), so that
// its title bar and the bottom of its page can be reached on a small laptop
// screen. The page scrolls when the window is shorter than it.
#pragma once

namespace tovc::appui {

struct box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const box&) const = default;
};

// The window's outer box in `area`: the wanted size, its height cut to the
// area's but never below minHeight, centred in the area and moved inside
// it; a window taller than the area keeps its top edge at the area's top.
box placeInside(const box& area, int width, int height, int minHeight);

}  // namespace tovc::appui
