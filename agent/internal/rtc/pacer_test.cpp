#include "rtc/pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t packetSize = 1'200;

// The times the packets of a picture of `bytes` leave, sent as soon as the
// pacer lets them from `start` on.
std::vector<Nanos> picture(VideoPacer& p, std::size_t bytes, int estimate, Nanos start) {
  const double bps = VideoPacer::Rate(bytes, estimate);
  std::vector<Nanos> out;
  Nanos t = start;
  for (std::size_t sent = 0; sent < bytes; sent += packetSize) {
    const std::size_t n = std::min(packetSize, bytes - sent);
    t = std::max(t, p.When(n, t, bps));
    p.Sent(n, t, bps);
    out.push_back(t);
  }
  return out;
}

double ms(Nanos d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(VideoPacer, SpreadsOnlyWhatABurstCannotCarry) {
  struct tc {
    const char* what;
    std::size_t bytes;
    int estimate;
    double lastMs;  // when the last packet leaves
  } cases[] = {
      {"no estimate: all at once", 500'000, 0, 0},
      {"an ordinary picture at a good estimate", 16'000, 12'000'000, 0},
      {"a small picture at a low estimate", 3'600, 300'000, 0},
      // (250 kB · 8 − 1 Mbit/s · 20 ms) / 1 Mbit/s
      {"a key frame at 1 Mbit/s", 250'000, 1'000'000, 1980},
      // 1.6 MB at 1 Mbit/s would take 12.8 s: spread over eight.
      {"a key frame too large for the pace", 1'600'000, 1'000'000, 7980},
      {"a key frame at a good estimate", 500'000, 12'000'000, 313},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VideoPacer p;
    auto times = picture(p, c.bytes, c.estimate, 5s);
    EXPECT_NEAR(ms(times.back() - 5s), c.lastMs, 15);
    EXPECT_TRUE(std::ranges::is_sorted(times));
  }
}

// Pictures of `bytes` every 33 ms for three seconds, each sent once the one
// before has gone: when the last one has gone.
Nanos stream(std::size_t bytes, int estimate) {
  VideoPacer p;
  Nanos t{};
  for (Nanos offered{}; offered < 3s; offered += 33ms)
    t = picture(p, bytes, estimate, std::max(t, offered)).back();
  return t;
}

TEST(VideoPacer, HoldsOnlyAStreamAboveThePace) {
  EXPECT_LT(stream(16'000, 12'000'000), 3s) << "ordinary pictures at a good estimate are held";
  // 970 kbit/s of pictures at a 300 kbit/s estimate (a 1080p screen the
  // encoder can't make smaller): after the first, a burst, at the pace.
  EXPECT_NEAR(std::chrono::duration<double>(stream(4'000, 300'000)).count(), 90 * 4'000 * 8 / 300'000.0,
              0.05);
}

// A link of `bps` whose queue holds `queueBytes`: how many of the packets,
// arriving at `times`, it drops.
int dropsOnLink(const std::vector<Nanos>& times, double bps, std::size_t queueBytes) {
  double backlog = 0;  // bytes
  Nanos last = times.front();
  int drops = 0;
  for (Nanos t : times) {
    backlog = std::max(0.0, backlog - bps / 8 * std::chrono::duration<double>(t - last).count());
    last = t;
    if (backlog + packetSize > double(queueBytes)) {
      ++drops;
    } else {
      backlog += packetSize;
    }
  }
  return drops;
}

TEST(VideoPacer, AKeyFrameFiveTimesANarrowLinksQueuePassesItWhole) {
  // 1 Mbit/s with 400 ms of queue, the estimate settled at the line's rate;
  // sent in one burst, four fifths of it would be dropped.
  VideoPacer p;
  auto paced = picture(p, 250'000, 1'000'000, 0s);
  EXPECT_EQ(dropsOnLink(paced, 1e6, 50'000), 0);
  VideoPacer none;
  EXPECT_GT(dropsOnLink(picture(none, 250'000, 0, 0s), 1e6, 50'000), 150);
}

}  // namespace
}  // namespace tovc::rtc
