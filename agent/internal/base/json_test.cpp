/*
 * Pins the JSON helpers: one value per text, the reader's own messages, the exact MaxDepth limit
 * over objects and arrays alike, strict Field conversions with missing or null as zero, and sorted
 * compact dumps.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tovc::base {
namespace {

TEST(Json, ParseObjectAcceptsOneObjectOnly) {
  EXPECT_TRUE(ParseObject(R"({"t":"x"})"));
  // Each is refused: empty text, non-objects, trailing content after the object, and an unfinished
  // member.
  for (const char* bad : {"", "[]", "1", R"({"t":"x"} {})", R"({"t":)", "{\"t\":\"x\"}x"}) {
    EXPECT_FALSE(ParseObject(bad)) << bad;
  }
}

TEST(Json, ParseValueTakesAnyOneValueAndGivesTheReadersText) {
  EXPECT_EQ(*ParseValue(R"([{"a":1},2])"), (Json{{{"a", 1}}, 2}));
  EXPECT_EQ(*ParseValue(" \"x\" "), "x");
  EXPECT_TRUE(ParseValue("null"));
  for (const char* bad : {"", "[1,", "[] []", "[1]x", "{\"a\"}"}) {
    auto j = ParseValue(bad);
    ASSERT_FALSE(j) << bad;
    EXPECT_NE(j.error().Text().find("parse error"), std::string::npos) << j.error().Text();
  }
  // A hundred thousand opening brackets stop at the first level past MaxDepth instead of being
  // built.
  EXPECT_EQ(ParseValue(std::string(100000, '[')).error().Text(), "JSON nested too deeply");
  // MaxDepth brackets nested exactly is the deepest text accepted; wrapping it once more is
  // refused.
  std::string deepest = std::string(MaxDepth, '[') + std::string(MaxDepth, ']');
  EXPECT_TRUE(ParseValue(deepest));
  EXPECT_EQ(ParseValue("[" + deepest + "]").error().Text(), "JSON nested too deeply");
}

// Objects and arrays count alike; the top-level object is the first level.
TEST(Json, NestingIsBoundedAtParseTime) {
  // Puts member v under levels minus one openers, so the outer object counts as level one and
  // nested(MaxDepth, ...) is exactly MaxDepth deep.
  auto nested = [](int levels, std::string_view open, std::string_view close) {
    std::string s = "{\"v\":";
    for (int i = 1; i < levels; ++i) s += open;
    s += "1";
    for (int i = 1; i < levels; ++i) s += close;
    return s + "}";
  };
  EXPECT_TRUE(ParseObject(nested(MaxDepth, "[", "]")));
  EXPECT_TRUE(ParseObject(nested(MaxDepth, "{\"a\":", "}")));
  for (int levels : {MaxDepth + 1, 100000}) {
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}, std::pair{"[{\"a\":", "}]"}}) {
      auto j = ParseObject(nested(levels, open, close));
      ASSERT_FALSE(j) << levels << open;
      EXPECT_EQ(j.error().Text(), "JSON nested too deeply");
    }
  }
  // An unfinished deep text is refused for its depth before its end is seen.
  EXPECT_EQ(ParseObject("{\"v\":" + std::string(50000, '[')).error().Text(), "JSON nested too deeply");
}

TEST(Json, FieldsAreStrictAndMissingIsZero) {
  auto j = *ParseObject(
      R"({"i":5,"neg":-3,"f":1.5,"one":1.0,"s":"5","b":true,"big":4294967296,"list":["a","b"],"n":null})");
  EXPECT_EQ(*Field<int>(j, "i"), 5);
  EXPECT_EQ(*Field<int>(j, "neg"), -3);
  EXPECT_EQ(*Field<int>(j, "missing"), 0);
  EXPECT_EQ(*Field<int>(j, "n"), 0);
  EXPECT_EQ(*Field<std::string>(j, "missing"), "");
  EXPECT_EQ(*Field<std::int64_t>(j, "big"), 4294967296);
  EXPECT_EQ(*Field<double>(j, "f"), 1.5);
  EXPECT_EQ(*Field<bool>(j, "b"), true);
  EXPECT_EQ(*Field<std::vector<std::string>>(j, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(Field<int>(j, "f"));
  // 1.0 is stored as a float, so even a whole-valued fraction is refused for an integer.
  EXPECT_FALSE(Field<int>(j, "one"));
  EXPECT_FALSE(Field<int>(j, "s"));
  // 4294967296 is above int's maximum, though the same member reads as std::int64_t.
  EXPECT_FALSE(Field<int>(j, "big"));
  // -3 is signed and below unsigned's minimum of zero.
  EXPECT_FALSE(Field<unsigned>(j, "neg"));
  EXPECT_FALSE(Field<std::string>(j, "i"));
  EXPECT_FALSE(Field<bool>(j, "i"));
  EXPECT_EQ(Field<int>(j, "s").error().Text(), "json: member \"s\" must be integer");
}

TEST(Json, DumpSortsKeysAndNeverThrows) {
  // Keys given out of order come back sorted, and the invalid byte in "a" is replaced rather than
  // thrown.
  Json j = {{"t", "x"}, {"b", 1}, {"a", "\xFF"}};
  EXPECT_EQ(Dump(j), "{\"a\":\"\xEF\xBF\xBD\",\"b\":1,\"t\":\"x\"}");
}

}  // namespace
}  // namespace tovc::base
