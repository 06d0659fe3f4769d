// A stand-in for a program or DLL that someone placed beside the agent: when
// it runs or is loaded it leaves "planted-<its file name>.ran" beside itself,
// which the tests look for.
#include <windows.h>

#include <string>

namespace {

void leaveMarker(HMODULE self) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring path(buf, n);
  std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return;
  std::wstring marker = path.substr(0, slash + 1) + L"planted-" + path.substr(slash + 1) + L".ran";
  HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace

#ifdef PLANTED_DLL
extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) leaveMarker(self);
  return TRUE;
}
#else
int main() {
  leaveMarker(nullptr);
  return 0;
}
#endif
