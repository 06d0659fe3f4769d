/*
 * Tests the key tables, PressCombo and CleanText against their stated behaviour. KeyRecorder is an
 * Injector that logs each accepted key event in order and rejects the press of one chosen key.
 * This lets the PressCombo tests compare the full press-and-release sequence, including the unwind
 * after a failure. The other Injector methods accept everything and do nothing.
 */
#include "input/input.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovc::input {
namespace {

// Records key events; fails the press of one chosen key.
class KeyRecorder : public Injector {
 public:
  std::vector<std::pair<std::string, bool>> events;
  std::string failPress;

  base::Status Key(const std::string& code, bool down) override {
    // A rejected press returns before recording, so events holds only accepted events; releases of
    // failPress are still recorded.
    if (down && code == failPress) return base::Fail("input blocked: test");
    events.emplace_back(code, down);
    return {};
  }
  base::Status Button(int, bool) override { return {}; }
  base::Status Move(Rect, double, double) override { return {}; }
  void ReleaseAll() override {}
  base::Status Text(const std::string&) override { return {}; }
  base::Status Wheel(int, int) override { return {}; }
};

TEST(ScanCodes, TableHasTheListedKeys) {
  const auto& t = ScanCodes();
  // 83 positional basic keys plus 23 listed others.
  EXPECT_EQ(t.size(), 106u);
  struct Case {
    const char* name;
    Scan scan;
  } cases[] = {
      {"Escape", {1, false}},       {"Digit0", {11, false}},        {"Enter", {28, false}},
      {"ControlLeft", {29, false}}, {"Space", {57, false}},         {"F10", {68, false}},
      {"Numpad4", {75, false}},     {"NumpadDecimal", {83, false}}, {"IntlBackslash", {0x56, false}},
      {"F12", {0x58, false}},       {"IntlYen", {0x7D, false}},     {"NumpadEnter", {0x1C, true}},
      {"ArrowLeft", {0x4B, true}},  {"Delete", {0x53, true}},       {"ContextMenu", {0x5D, true}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(t.contains(c.name)) << c.name;
    EXPECT_EQ(t.at(c.name), c.scan) << c.name;
  }
}

TEST(ScanCodes, ValidCodeKnowsOnlyTableNames) {
  EXPECT_TRUE(ValidCode("KeyA"));
  EXPECT_TRUE(ValidCode("MetaRight"));
  // Lookup is case-sensitive, so lowercase names are rejected.
  EXPECT_FALSE(ValidCode("keya"));
  EXPECT_FALSE(ValidCode(""));
  EXPECT_FALSE(ValidCode("Fn"));
}

TEST(Combos, EveryComboUsesKnownKeys) {
  EXPECT_EQ(Combos().size(), 11u);
  for (const auto& [name, keys] : Combos()) {
    EXPECT_FALSE(keys.empty()) << name;
    // Each combo key must pass ValidCode, so a misspelled name in the Combos table fails here.
    for (const auto& k : keys) EXPECT_TRUE(ValidCode(k)) << name << " " << k;
  }
  EXPECT_FALSE(Combos().contains("ctrl_alt_del"));
}

TEST(PressCombo, PressesInOrderAndReleasesInReverse) {
  KeyRecorder rec;
  ASSERT_TRUE(PressCombo(rec, "ctrl_shift_esc"));
  std::vector<std::pair<std::string, bool>> want = {
      {"ControlLeft", true}, {"ShiftLeft", true},  {"Escape", true},
      {"Escape", false},     {"ShiftLeft", false}, {"ControlLeft", false},
  };
  EXPECT_EQ(rec.events, want);
}

TEST(PressCombo, FailedPressUnwindsWhatWasPressed) {
  KeyRecorder rec;
  rec.failPress = "Escape";
  auto st = PressCombo(rec, "ctrl_shift_esc");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "input blocked: test");
  std::vector<std::pair<std::string, bool>> want = {
      {"ControlLeft", true}, {"ShiftLeft", true}, {"ShiftLeft", false}, {"ControlLeft", false}};
  EXPECT_EQ(rec.events, want);
}

TEST(PressCombo, UnknownNameInjectsNothing) {
  KeyRecorder rec;
  auto st = PressCombo(rec, "ctrl_alt_del");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unknown key combination");
  EXPECT_TRUE(rec.events.empty());
}

TEST(CleanText, DropsControlsAndKeepsTheRest) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\r\nb", "a\nb"},
      {"tab\there", "tab\there"},
      {std::string("x\0y", 3), "xy"},
      {"\x1b[31mred", "[31mred"},
      {"del\x7f", "del"},
      {"c1\xc2\x85\xc2\x9f!", "c1!"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  // The cases cover CR removed but LF kept, NUL and ESC dropped (only the ESC byte, not the text
  // after it), DEL and C1 controls dropped, NBSP and a four-byte emoji kept, and an invalid 0xFF
  // byte replaced by the three-byte U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(CleanText(c.in), c.want) << c.in;
}

TEST(CleanText, KeepsAtMost4096Characters) {
  std::string s;
  for (int i = 0; i < 5000; ++i) s += "\xc3\xa9";  // é, two bytes each
  std::string out = CleanText(s);
  // 5000 two-byte characters are cut to 4096, giving 8192 bytes.
  EXPECT_EQ(out.size(), 4096u * 2);
  // Dropped characters don't count toward the limit.
  std::string withCR(5000, '\r');
  withCR += "ok";
  // All 5000 CRs are dropped without counting toward the limit, so the trailing text still fits.
  EXPECT_EQ(CleanText(withCR), "ok");
}

}  // namespace
}  // namespace tovc::input
