// Remote mouse and keyboard: the injector interface that each platform
// implements, the physical key table (W3C KeyboardEvent code names → hardware
// scan codes), the named key combinations, and the text filter.
//
// Threads: an injector is called from the control handler's receive thread
// and from session teardown (ReleaseAll), possibly at the same time, so
// implementations guard their held-key sets. The tables are immutable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovc::input {

// A rectangle of the virtual desktop in pixels (left, top, width, height).
struct Rect {
  int X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Rect&) const = default;
};

// A key's hardware scan code and whether it needs the extended-key flag.
struct Scan {
  std::uint16_t Code = 0;
  bool Extended = false;
  bool operator==(const Scan&) const = default;
};

// Synthetic input on the customer's desktop. The injector remembers which
// keys and buttons it holds down so that ReleaseAll can let go of them.
class Injector {
 public:
  virtual ~Injector() = default;
  // Button 0 left, 1 middle, 2 right, 3 and 4 the extra buttons; any other
  // number fails with "unknown button" and changes nothing.
  virtual base::Status Button(int button, bool down) = 0;
  // `code` must be a name of ScanCodes(); others fail with "unknown key".
  virtual base::Status Key(const std::string& code, bool down) = 0;
  // Moves the pointer to fraction (fx, fy) of `r`; fractions are clamped to
  // [0, 1]. Fails with "no screen" when there is no usable desktop.
  virtual base::Status Move(Rect r, double fx, double fy) = 0;
  // Releases every key and button held down by this injector; never fails.
  virtual void ReleaseAll() = 0;
  // Types `text` as characters, filtered through CleanText.
  virtual base::Status Text(const std::string& text) = 0;
  // Wheel units (120 a notch); positive dy scrolls down, positive dx right.
  virtual base::Status Wheel(int dx, int dy) = 0;
};

// Key-code name → scan code, 106 entries.
const std::map<std::string, Scan, std::less<>>& ScanCodes();
// Combination name → the keys pressed for it, in pressing order; 11 entries.
const std::map<std::string, std::vector<std::string>, std::less<>>& Combos();

// True when `code` names a key of ScanCodes().
bool ValidCode(std::string_view code);

// Presses the keys of combination `name` in order through `inj`, then releases
// them in reverse order. A failed press releases the keys already pressed (in
// reverse order) and returns that error; errors of the final releases are
// ignored. An unknown name fails with "unknown key combination".
base::Status PressCombo(Injector& inj, std::string_view name);

// The filter that Text applies: UTF-8 read with U+FFFD for invalid bytes; CR,
// other controls below 32 except LF and TAB, DEL and C1 controls removed; at
// most 4096 characters kept.
std::string CleanText(std::string_view s);
inline constexpr std::size_t kMaxTextChars = 4096;

// The platform's injector, or nullptr when this build has none.
std::shared_ptr<Injector> NewNative();

}  // namespace tovc::input
