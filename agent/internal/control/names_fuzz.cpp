// SafeName and CheckPath on any input: a cleaned name is never empty, holds
// no separator, control or reserved character and is no device name; a
// checked path is absolute, clean and local.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "base/utf.h"
#include "control/fsutil.h"
#include "control/paths.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovc::control;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string name = SafeName(in);
  check(!name.empty());
  check(name == tovc::base::ValidUTF8(name));
  check(name.find_first_of(std::string("/\\<>:\"|?*\0", 10)) == std::string::npos);
  for (unsigned char c : name) check(c >= 0x20 && c != 0x7F);
  static const std::regex reserved(R"(^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$)", std::regex::icase);
  check(!std::regex_match(name, reserved));
  check(name != "." && name != "..");
  check(!name.ends_with(".") && !name.ends_with(" "));
  std::size_t units = 0;
  tovc::base::ForEachCodePoint(name, [&](char32_t c) { units += nameUnits(c); });
  check(units <= kMaxNameUnits + 5);  // "file_" comes on top

  if (auto p = CheckPath(in)) {
    check(!p->empty() && (*p)[0] == '/');
    check(!p->starts_with("//"));
    check(p->find('\0') == std::string::npos);
    check(p->find("/../") == std::string::npos && !p->ends_with("/.."));
    check(p->find("/./") == std::string::npos);
  }
  return 0;
}
