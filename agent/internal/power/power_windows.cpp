/*
 * Carries out power.h through a System of four replaceable calls: elevation, hidden System32
 * programs, the agent's own path and runas. The resume entry is a RunOnce value holding the quoted
 * path, --resume and the ticket. It goes under the machine's key when elevated and under the
 * user's key otherwise. bcdedit switches Safe Mode and shutdown restarts. Each public function
 * passes realSystem() to a lower-case twin, which the tests call with a fake.
 */
#include "power/power_windows.h"

#include <shellapi.h>

#include "control/process_windows.h"
#include "power/power.h"

namespace tovc::power {

const base::Error ErrCancelled = base::Error::New("the administrator prompt was cancelled");

const wchar_t* const kRunOnceKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// The asterisk makes Windows run it in Safe Mode too.
const wchar_t* const kRunOnceValue = L"*TOVConnectResume";
const char* const kRestartComment =
    "Tovrin is restarting your computer. Mirra Connect will reconnect after you sign in.";

namespace {

const char* const kPrepareFailed = "couldn't prepare the reconnect";
const char* const kBadTicket = "invalid resume ticket";
// ShellExecuteW returns 5, its access-denied code, when the administrator prompt is declined.
constexpr int kShellErrAccessDenied = 5;

bool tokenElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

base::Result<std::wstring> moduleFileName() {
  std::wstring buf(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the full buffer size when the path was cut short. The buffer
  // therefore doubles, from 260 to 520 wide characters and on, until the length returned is
  // smaller.
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Fail(control::SysError("GetModuleFileNameW", GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

base::Status runHidden(const std::string& name, const std::vector<std::string>& args) {
  return control::Hidden(base::Background(), {control::SystemProgram(name), args});
}

std::intptr_t shellRunAs(const std::wstring& file, const std::wstring& params) {
  HINSTANCE h = ShellExecuteW(nullptr, L"runas", file.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<std::intptr_t>(h);
}

HKEY rootFor(bool elevated) { return elevated ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

}  // namespace

const System& realSystem() {
  // Built once on first use; every caller shares this instance.
  static const System sys{tokenElevated, runHidden, moduleFileName, shellRunAs};
  return sys;
}

std::wstring quoteArg(std::wstring_view s) {
  std::wstring out = L"\"";
  for (wchar_t c : s) {
    // Only double quotes are escaped: a"b becomes "a\"b" inside the outer quotes.
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

bool validTicket(std::string_view ticket) {
  if (ticket.size() != 43) return false;
  for (char c : ticket) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

base::Status setRunOnce(HKEY root, const std::wstring& line) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, kRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return base::Fail(kPrepareFailed);
  // The byte count includes the terminating zero, so a 10-character line is stored as 22 bytes.
  auto bytes = static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t));
  LSTATUS st =
      RegSetValueExW(key, kRunOnceValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()), bytes);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) return base::Fail(kPrepareFailed);
  return {};
}

void clearRunOnce(HKEY root) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, kRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  // The result is ignored, so clearing an absent value is no error and cancelling twice is
  // harmless.
  RegDeleteValueW(key, kRunOnceValue);
  RegCloseKey(key);
}

base::Status prepareResume(const System& sys, const std::string& ticket, const std::string& mode) {
  // The ticket ends up on a command line that Windows runs: only the ticket
  // alphabet gets there, whatever the caller checked before.
  if (!validTicket(ticket)) return base::Fail(kBadTicket);
  auto path = sys.exePath();
  if (!path) return base::Fail(path.error());
  std::wstring line = quoteArg(*path) + L" --resume " + control::Wide(ticket);
  bool elevated = sys.elevated();
  // Any mode but "normal" needs elevation, checked before the registry is touched.
  if (mode != "normal" && !elevated) return base::Fail("Safe Mode needs admin mode");
  HKEY root = rootFor(elevated);
  if (auto st = setRunOnce(root, line); !st) return st;
  if (mode == "safe") {
    // The entry is already written, so it is removed again if bcdedit fails.
    if (!sys.hidden("bcdedit.exe", {"/set", "{current}", "safeboot", "network"})) {
      clearRunOnce(root);
      return base::Fail("Windows wouldn't switch on Safe Mode");
    }
  } else if (mode == "exit_safe") {
    (void)sys.hidden("bcdedit.exe", {"/deletevalue", "{current}", "safeboot"});
  }
  return {};
}

void cancelResume(const System& sys, const std::string& mode) {
  // The user's entry is always cleared. The machine's entry and the Safe Mode switch are touched
  // only when elevated, and only "safe" undoes bcdedit.
  clearRunOnce(HKEY_CURRENT_USER);
  if (!sys.elevated()) return;
  clearRunOnce(HKEY_LOCAL_MACHINE);
  if (mode == "safe") (void)sys.hidden("bcdedit.exe", {"/deletevalue", "{current}", "safeboot"});
}

base::Status restart(const System& sys) {
  return sys.hidden("shutdown.exe", {"/r", "/t", "5", "/c", kRestartComment});
}

base::Status leaveSafeMode(const System& sys) {
  if (!sys.elevated()) return base::Fail("needs admin mode");
  return sys.hidden("bcdedit.exe", {"/deletevalue", "{current}", "safeboot"});
}

base::Status relaunchElevated(const System& sys, const std::string& ticket) {
  if (!validTicket(ticket)) return base::Fail(kBadTicket);
  auto path = sys.exePath();
  if (!path) return base::Fail(path.error());
  // The ticket needs no quoting, having passed validTicket.
  std::intptr_t r = sys.runAs(*path, L"--resume " + control::Wide(ticket) + L" --elevated");
  // ShellExecuteW reports success with values above 32; 32 and below are errors.
  if (r > 32) return {};
  if (r == kShellErrAccessDenied) return base::Fail(ErrCancelled);
  return base::Fail("Windows couldn't start admin mode");
}

bool IsElevated() { return realSystem().elevated(); }
base::Status PrepareResume(const std::string& ticket, const std::string& mode) {
  return prepareResume(realSystem(), ticket, mode);
}
void CancelResume(const std::string& mode) { cancelResume(realSystem(), mode); }
base::Status Restart() { return restart(realSystem()); }
base::Status LeaveSafeMode() { return leaveSafeMode(realSystem()); }
// SM_CLEANBOOT is non-zero when the system booted in Safe Mode.
bool InSafeMode() { return GetSystemMetrics(SM_CLEANBOOT) != 0; }
base::Status RelaunchElevated(const std::string& ticket) { return relaunchElevated(realSystem(), ticket); }

session::Platform NewPlatform() { return {PrepareResume, CancelResume, Restart, RelaunchElevated}; }

}  // namespace tovc::power
