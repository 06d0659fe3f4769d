#include "capture/swap.h"

#include <cstring>
#include <thread>
#include <vector>

#include "capture/capture.h"

namespace tovc::capture {

void swapRange(std::uint8_t* dst, const std::uint8_t* src, std::size_t a, std::size_t b) {
  // Whole 32-bit words: B G R A in memory is 0xAARRGGBB on a little-endian
  // machine; RGBA in memory is 0xAABBGGRR with alpha forced to 0xFF.
  for (std::size_t i = a; i < b; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    v = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
    std::memcpy(dst + 4 * i, &v, 4);
  }
}

unsigned swapParts(std::size_t pixels, unsigned procs) {
  if (pixels < kParallelSwapPixels || procs <= 1) return 1;
  return procs < kMaxSwapThreads ? procs : kMaxSwapThreads;
}

void SwapBGRA(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
  const std::size_t n = std::min(dst.size(), src.size()) / 4;
  const unsigned parts = swapParts(n, std::thread::hardware_concurrency());
  if (parts == 1) {
    swapRange(dst.data(), src.data(), 0, n);
    return;
  }
  const std::size_t per = (n + parts - 1) / parts;
  std::vector<std::jthread> workers;
  workers.reserve(parts);
  for (std::size_t a = 0; a < n; a += per) {
    const std::size_t b = std::min(n, a + per);
    workers.emplace_back([&dst, &src, a, b] { swapRange(dst.data(), src.data(), a, b); });
  }
}

}  // namespace tovc::capture
