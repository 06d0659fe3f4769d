// Invariant: any bytes from a server end in exactly one outcome without a
// crash, and a message never exceeds the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wsclient/bufferio.h"
#include "wsclient/wsclient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovc::wsclient;
  BufferIO io(std::string_view(reinterpret_cast<const char*>(data), size));
  for (;;) {
    ReadOutcome out = readMessage(io);
    if (auto* m = std::get_if<Message>(&out)) {
      if (m->text.size() > MaxMessage) std::abort();
      continue;
    }
    if (auto* v = std::get_if<Violation>(&out)) {
      if (v->code != 1002 && v->code != 1003 && v->code != 1009) std::abort();
    }
    return 0;
  }
}
