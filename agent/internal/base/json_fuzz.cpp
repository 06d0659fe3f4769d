// Invariant: parsing never crashes or throws, and whatever parses dumps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tovc::base::ParseValue(text);
  if (auto j = tovc::base::ParseObject(text)) {
    (void)tovc::base::Dump(*j);
    (void)tovc::base::Field<int>(*j, "n");
    (void)tovc::base::Field<std::string>(*j, "t");
  }
  return 0;
}
