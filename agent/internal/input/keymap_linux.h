// How the X11 injector names keys and characters to the X server, visible to
// its tests.
#pragma once

#include <cstdint>
#include <optional>

#include "input/input.h"

namespace tovc::input {

// The Linux input-event code (KEY_*) of a PC set-1 scan code; nullopt for a
// key with no such code. On evdev-based X servers (Xorg, Xvfb, Xwayland) the
// X key code is this plus 8.
std::optional<int> EvdevCode(Scan s);
inline constexpr int kEvdevToXKeycode = 8;

// The X keysym of a Unicode character: Latin-1 characters are their own
// keysym, everything else is 0x01000000 + code point.
std::uint32_t KeysymFor(char32_t c);

}  // namespace tovc::input
