/*
 * Checks that a Monitor survives a JSON round trip with sorted short keys and a negative X, and
 * that equality looks at every field, Primary included.
 */
#include <gtest/gtest.h>

#include "capture/capture.h"

namespace tovc::capture {
namespace {

TEST(Monitor, JSONFormUsesTheConsoleKeys) {
  Monitor m{1, -1920, 0, 1920, 1080, false};
  nlohmann::json j = m;
  EXPECT_EQ(j.dump(), R"({"h":1080,"i":1,"primary":false,"w":1920,"x":-1920,"y":0})");
  EXPECT_EQ(j.get<Monitor>(), m);
}

TEST(Monitor, SameOnlyWhenAllSixFieldsAreEqual) {
  Monitor a{0, 0, 0, 1920, 1080, true};
  Monitor b = a;
  EXPECT_EQ(a, b);
  b.Primary = false;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tovc::capture
