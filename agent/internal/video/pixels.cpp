#include "video/pixels.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tovc::video {

namespace {

int workerCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(int(n), 1, kMaxWorkers);
}

int evenAtLeast2(long long v) {
  v -= v % 2;
  return v < 1 ? 2 : int(v);
}

}  // namespace

std::pair<int, int> FitSize(int w, int h, int maxW, int maxH) {
  if (w < 1 || h < 1) return {0, 0};
  long long fw = w, fh = h;
  if (fw > maxW) {
    fw = maxW;
    fh = (long long)h * maxW / w;
  }
  if (fh > maxH && fh > 0) {
    fw = fw * maxH / fh;
    fh = maxH;
  }
  return {evenAtLeast2(fw), evenAtLeast2(fh)};
}

void parallelRows(int rows, long pixels, const std::function<void(int, int)>& f) {
  const int workers = workerCount();
  if (pixels <= kParallelThreshold || workers == 1 || rows <= 1) {
    f(0, rows);
    return;
  }
  const int chunk = (rows + workers - 1) / workers;
  const int count = (rows + chunk - 1) / chunk;
  // Whoever is free takes the next range: the caller starts at once, and a
  // helper that gets a processor late (a busy machine) finds less or nothing
  // left, so the call never waits long for a thread that has not run yet.
  std::atomic<int> next{0};
  auto drain = [&] {
    for (int i; (i = next.fetch_add(1)) < count;) f(i * chunk, std::min((i + 1) * chunk, rows));
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(std::size_t(count - 1));
  for (int t = 1; t < count; ++t) helpers.emplace_back(drain);
  drain();
}

}  // namespace tovc::video
