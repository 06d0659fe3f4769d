#include "rtc/silence.h"

#include <gtest/gtest.h>

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;

TEST(SilenceWatch, SilentOnlyWhenNoMarkChangedForTheLimit) {
  struct Step {
    std::chrono::milliseconds at;
    std::vector<std::uint64_t> marks;
    bool silent;
  };
  const Step steps[] = {
      {0ms, {1, 7}, false},       // the count starts
      {29'999ms, {1, 7}, false},  // not yet
      {30'000ms, {1, 7}, true},   // the limit reached
      {30'500ms, {1, 8}, false},  // one socket heard something
      {60'000ms, {1, 8}, false},    {60'500ms, {1, 8}, true},
      {61'000ms, {1, 8, 0}, false},  // a new socket counts as news
      {62'000ms, {}, false},         // so does one going away
      {92'000ms, {}, true},
  };
  SilenceWatch w(30s);
  const auto t0 = base::Clock::now();
  for (const Step& s : steps) EXPECT_EQ(w.Silent(t0 + s.at, s.marks), s.silent) << s.at.count() << " ms";
}

}  // namespace
}  // namespace tovc::rtc
