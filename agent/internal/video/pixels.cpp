#include "video/pixels.h"

#include <algorithm>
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
  std::vector<std::jthread> running;
  running.reserve(workers);
  for (int a = chunk; a < rows; a += chunk) {
    running.emplace_back([&f, a, z = std::min(a + chunk, rows)] { f(a, z); });
  }
  f(0, std::min(chunk, rows));  // the caller takes the first range itself
}

}  // namespace tovc::video
