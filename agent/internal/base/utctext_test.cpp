#include "base/utctext.h"

#include <gtest/gtest.h>

namespace tovc::base {
namespace {

TEST(UTCStamp, WritesTheCalendarTimeInUTC) {
  using namespace std::chrono;
  struct {
    sys_seconds at;
    const char* text;
  } cases[] = {
      {sys_days{2024y / February / 29} + 13h + 5min + 9s, "20240229130509"},    // leap day
      {sys_days{2026y / December / 31} + 23h + 59min + 59s, "20261231235959"},  // year end
      {sys_days{2027y / January / 1}, "20270101000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTCStamp(c.at), c.text);
    // A fraction of a second does not round up.
    EXPECT_EQ(UTCStamp(c.at + 999ms), c.text);
  }
}

}  // namespace
}  // namespace tovc::base
