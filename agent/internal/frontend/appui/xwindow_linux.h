// A top-level X window seen from outside, as a test sees the agent's window:
// its picture and the window manager's polite request to close it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "png/png.h"

namespace tovc::appui::xwindow {

// The window's picture (opaque RGBA), or nothing when it can't be read.
std::optional<png::Image> Grab(unsigned long id);

// Writes the picture as a PNG file; false when that fails.
bool SavePng(const png::Image& img, const std::string& path);

// What a rectangle of the picture (clipped to it) holds: a hash of its
// pixels, to tell whether that part changed, and its mean colour.
struct Region {
  std::uint64_t Hash = 0;
  int R = 0, G = 0, B = 0;
};
Region Describe(const png::Image& img, int x, int y, int w, int h);

// Sends WM_DELETE_WINDOW, as a window manager does when the close button is
// pressed; false when the display or the window can't be reached.
bool AskToClose(unsigned long id);

}  // namespace tovc::appui::xwindow
