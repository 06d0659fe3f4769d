/*
 * Builds the key-name tables and the helpers that act on them. ScanCodes assembles its map once
 * from two lists: the basic keys get scan codes 1 to 83 from their position, and the other keys
 * carry explicit codes and extended flags. PressCombo looks a name up in Combos and drives an
 * Injector, releasing in reverse order whatever it pressed. CleanText decodes UTF-8 and copies the
 * characters that pass the control-character filter, up to the character limit.
 */
#include "input/input.h"

#include <array>

#include "base/utf.h"

namespace tovc::input {

namespace {

// Scan codes 1 to 83, in order, none extended.
constexpr std::array<std::string_view, 83> kBasicKeys = {
    "Escape",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "Digit0",
    "Minus",
    "Equal",
    "Backspace",
    "Tab",
    "KeyQ",
    "KeyW",
    "KeyE",
    "KeyR",
    "KeyT",
    "KeyY",
    "KeyU",
    "KeyI",
    "KeyO",
    "KeyP",
    "BracketLeft",
    "BracketRight",
    "Enter",
    "ControlLeft",
    "KeyA",
    "KeyS",
    "KeyD",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyJ",
    "KeyK",
    "KeyL",
    "Semicolon",
    "Quote",
    "Backquote",
    "ShiftLeft",
    "Backslash",
    "KeyZ",
    "KeyX",
    "KeyC",
    "KeyV",
    "KeyB",
    "KeyN",
    "KeyM",
    "Comma",
    "Period",
    "Slash",
    "ShiftRight",
    "NumpadMultiply",
    "AltLeft",
    "Space",
    "CapsLock",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "NumLock",
    "ScrollLock",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadSubtract",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "NumpadAdd",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad0",
    "NumpadDecimal",
};

// A key whose scan code or extended flag cannot be derived from a position in the basic list.
struct OtherKey {
  std::string_view name;
  Scan scan;
};

constexpr std::array<OtherKey, 23> kOtherKeys = {{
    {"IntlBackslash", {0x56, false}}, {"F11", {0x57, false}},
    {"F12", {0x58, false}},           {"IntlRo", {0x73, false}},
    {"IntlYen", {0x7D, false}},       {"NumpadEnter", {0x1C, true}},
    {"ControlRight", {0x1D, true}},   {"NumpadDivide", {0x35, true}},
    {"PrintScreen", {0x37, true}},    {"AltRight", {0x38, true}},
    {"Home", {0x47, true}},           {"ArrowUp", {0x48, true}},
    {"PageUp", {0x49, true}},         {"ArrowLeft", {0x4B, true}},
    {"ArrowRight", {0x4D, true}},     {"End", {0x4F, true}},
    {"ArrowDown", {0x50, true}},      {"PageDown", {0x51, true}},
    {"Insert", {0x52, true}},         {"Delete", {0x53, true}},
    {"MetaLeft", {0x5B, true}},       {"MetaRight", {0x5C, true}},
    {"ContextMenu", {0x5D, true}},
}};

// True for the characters CleanText removes: C0 controls other than LF and TAB (so CR goes), DEL,
// and the C1 range 0x80–0x9F. For example, U+0085 is dropped while U+00A0 is kept.
bool dropped(char32_t c) {
  if (c == U'\n' || c == U'\t') return false;
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

}  // namespace

const std::map<std::string, Scan, std::less<>>& ScanCodes() {
  static const auto table = [] {
    std::map<std::string, Scan, std::less<>> m;
    for (std::size_t i = 0; i < kBasicKeys.size(); ++i) {
      // Index 0 is Escape, so i + 1 gives it scan code 1; Digit0, at index 10, gets 11.
      m[std::string(kBasicKeys[i])] = Scan{static_cast<std::uint16_t>(i + 1), false};
    }
    // These are inserted after the basic keys, so a name in both lists would take this list's
    // code; 83 + 23 distinct names give the 106 entries.
    for (const auto& k : kOtherKeys) m[std::string(k.name)] = k.scan;
    return m;
  }();
  return table;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& Combos() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
      {"ctrl_shift_esc", {"ControlLeft", "ShiftLeft", "Escape"}},
      {"win", {"MetaLeft"}},
      {"win_r", {"MetaLeft", "KeyR"}},
      {"win_e", {"MetaLeft", "KeyE"}},
      {"win_d", {"MetaLeft", "KeyD"}},
      {"win_l", {"MetaLeft", "KeyL"}},
      {"win_i", {"MetaLeft", "KeyI"}},
      {"win_x", {"MetaLeft", "KeyX"}},
      {"alt_tab", {"AltLeft", "Tab"}},
      {"alt_f4", {"AltLeft", "F4"}},
      {"print_screen", {"PrintScreen"}},
  };
  return table;
}

bool ValidCode(std::string_view code) { return ScanCodes().contains(code); }

base::Status PressCombo(Injector& inj, std::string_view name) {
  auto it = Combos().find(name);
  if (it == Combos().end()) return base::Fail("unknown key combination");
  const auto& keys = it->second;
  std::size_t pressed = 0;
  for (; pressed < keys.size(); ++pressed) {
    if (auto st = inj.Key(keys[pressed], true); !st) {
      while (pressed > 0) (void)inj.Key(keys[--pressed], false);
      return st;
    }
  }
  while (pressed > 0) (void)inj.Key(keys[--pressed], false);
  return {};
}

std::string CleanText(std::string_view s) {
  std::string out;
  std::size_t kept = 0, i = 0;
  while (i < s.size() && kept < kMaxTextChars) {
    char32_t c = base::DecodeUTF8(s, i);
    // DecodeUTF8 advances i itself, so continue moves past a dropped character without appending
    // or counting it.
    if (dropped(c)) continue;
    base::AppendUTF8(out, c);
    ++kept;
  }
  return out;
}

}  // namespace tovc::input
