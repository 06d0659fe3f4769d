// The notices are a resource of the program, where a vendor's tools can
// read them too.
#include <windows.h>

#include "notices/notices.h"

namespace tovc::notices {

std::string_view Text() {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, L"TOVC_NOTICES", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return {};
  HGLOBAL loaded = LoadResource(self, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  return {static_cast<const char*>(data), SizeofResource(self, found)};
}

}  // namespace tovc::notices
