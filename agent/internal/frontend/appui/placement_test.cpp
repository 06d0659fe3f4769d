/*
 * Checks placeInside on typical work areas, including areas offset by a task bar above or by a
 * monitor to the left of the primary one. The window wants 460 × 820 and has a minimum height of
 * 640.
 */
#include "frontend/appui/placement.h"

#include <gtest/gtest.h>

namespace tovc::appui {
namespace {

TEST(Placement, WholeWindowInsideTheWorkArea) {
  struct row {
    const char* screen;
    box area;
    box placed;
  };
  // The window wants 460 × 820 and never gets shorter than 640.
  const row table[] = {
      {"full HD", {0, 0, 1920, 1040}, {730, 110, 460, 820}},
      {"1366 × 768 laptop, taskbar below", {0, 0, 1366, 728}, {453, 0, 460, 728}},
      {"taskbar above", {0, 40, 1366, 728}, {453, 40, 460, 728}},
      {"second monitor left of the first", {-1280, 0, 1280, 984}, {-870, 82, 460, 820}},
      {"shorter than the minimum", {0, 0, 1024, 600}, {282, 0, 460, 640}},
      {"narrower than the window", {0, 0, 400, 900}, {0, 40, 400, 820}},
  };
  // For full HD, x = (1920 − 460) / 2 = 730 and y = (1040 − 820) / 2 = 110. For the 600-high area
  // the height rises to 640: centring gives −20, moving inside gives −40, and the result is
  // clamped to 0, so the top edge stays at the area's top.
  for (const row& r : table) {
    EXPECT_EQ(placeInside(r.area, 460, 820, 640), r.placed) << r.screen;
  }
}

}  // namespace
}  // namespace tovc::appui
