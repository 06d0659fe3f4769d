#include "input/keymap_linux.h"

#include <array>

namespace tovc::input {

namespace {

struct ScanToEvdev {
  std::uint16_t scan;
  int evdev;
};

// Set-1 codes 1 to 83 are their own evdev codes; these are the others.
constexpr std::array<ScanToEvdev, 5> kPlain = {{
    {0x56, 86},   // KEY_102ND
    {0x57, 87},   // KEY_F11
    {0x58, 88},   // KEY_F12
    {0x73, 89},   // KEY_RO
    {0x7D, 124},  // KEY_YEN
}};

// Keys sent with the E0 prefix.
constexpr std::array<ScanToEvdev, 24> kExtended = {{
    {0x1C, 96},   // KEY_KPENTER
    {0x1D, 97},   // KEY_RIGHTCTRL
    {0x20, 113},  // KEY_MUTE
    {0x2E, 114},  // KEY_VOLUMEDOWN
    {0x30, 115},  // KEY_VOLUMEUP
    {0x35, 98},   // KEY_KPSLASH
    {0x37, 99},   // KEY_SYSRQ (Print Screen)
    {0x38, 100},  // KEY_RIGHTALT
    {0x46, 119},  // KEY_PAUSE (Ctrl+Break)
    {0x47, 102},  // KEY_HOME
    {0x48, 103},  // KEY_UP
    {0x49, 104},  // KEY_PAGEUP
    {0x4B, 105},  // KEY_LEFT
    {0x4D, 106},  // KEY_RIGHT
    {0x4F, 107},  // KEY_END
    {0x50, 108},  // KEY_DOWN
    {0x51, 109},  // KEY_PAGEDOWN
    {0x52, 110},  // KEY_INSERT
    {0x53, 111},  // KEY_DELETE
    {0x5B, 125},  // KEY_LEFTMETA
    {0x5C, 126},  // KEY_RIGHTMETA
    {0x5D, 127},  // KEY_COMPOSE (context menu)
    {0x5E, 116},  // KEY_POWER
    {0x5F, 142},  // KEY_SLEEP
}};

template <std::size_t N>
std::optional<int> find(const std::array<ScanToEvdev, N>& table, std::uint16_t scan) {
  for (const auto& e : table) {
    if (e.scan == scan) return e.evdev;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> EvdevCode(Scan s) {
  if (s.Extended) return find(kExtended, s.Code);
  if (s.Code >= 1 && s.Code <= 83) return s.Code;
  return find(kPlain, s.Code);
}

std::uint32_t KeysymFor(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000u | std::uint32_t(c);
}

}  // namespace tovc::input
