// The console's messages on "ctl"/"ptr", "file" and "term": decoding never
// crashes, and a decoded file message's id is always a valid one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "control/msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovc::control;
  std::span<const std::uint8_t> in(data, size);
  (void)decodeCtl(in, kMaxCtlBytes);
  (void)decodeCtl(in, kMaxPtrBytes);
  (void)decodeTerm(in);
  if (auto m = decodeFile(in); m && !m->ID.empty() && !validID(m->ID)) std::abort();
  return 0;
}
