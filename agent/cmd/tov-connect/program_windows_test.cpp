// The shipped program under Wine: a window program that still talks to a
// console or pipes it was started from, in UTF-8.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "frontend/ui/win32_windows.h"

namespace tovc {
namespace {

using namespace std::chrono_literals;

std::wstring programPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"tov-connect.exe";
}

struct finished {
  std::string out;
  DWORD exit = 0;
};

// Runs the program with pipes for its standard streams; its input ends at once.
finished runPiped(const std::wstring& args, const std::wstring& program = programPath()) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, inRead, inWrite;
  EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&inRead, &inWrite, &inherit, 0));
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = outWrite;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + program + L"\" " + args;
  finished f;
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
    return f;
  }
  CloseHandle(outWrite);
  CloseHandle(inRead);
  CloseHandle(inWrite);
  // Read until the program has ended, not until the pipe closes: under Wine
  // the desktop process that a first window program starts inherits the
  // pipe and keeps it open.
  for (bool ended = false; !ended;) {
    ended = WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0;
    DWORD avail = 0;
    while (PeekNamedPipe(outRead, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      char buf[4096];
      DWORD got = 0;
      if (!ReadFile(outRead, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) break;
      f.out.append(buf, got);
    }
  }
  GetExitCodeProcess(pi.hProcess, &f.exit);
  CloseHandle(outRead);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return f;
}

// Everything the console shows, as text.
std::wstring consoleText() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::wstring text;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    text.resize(static_cast<size_t>(info.dwSize.X) * info.dwSize.Y);
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, text.data(), static_cast<DWORD>(text.size()), {0, 0}, &read);
    text.resize(read);
  }
  CloseHandle(out);
  return text;
}

TEST(Program, AnswersThroughPipesInUtf8) {
  auto version = runPiped(L"-version");
  // Text mode: Windows line ends.
  EXPECT_EQ(version.out, "Mirra Connect " TOVC_VERSION_FOR_TEST " (windows/amd64)\r\n");
  EXPECT_EQ(version.exit, 0u);

  auto help = runPiped(L"-help");
  EXPECT_NE(help.out.find("Usage of tov-connect.exe:"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("use the terminal instead of the window"), std::string::npos) << help.out;
  EXPECT_EQ(help.exit, 0u);

  // No code can be read once the input has ended.
  auto console = runPiped(L"--console");
  EXPECT_EQ(console.out.rfind("Mirra Connect \xE2\x80\x94 Tovrin remote support\r\n", 0), 0u) << console.out;
  EXPECT_EQ(console.exit, 1u);
}

// The notices the program carries are those written beside it, byte for
// byte in UTF-8 (with Windows line ends).
TEST(Program, PrintsTheNoticesItCarries) {
  std::wstring beside = programPath();
  beside = beside.substr(0, beside.find_last_of(L'\\') + 1) + L"THIRD-PARTY-NOTICES.txt";
  std::ifstream file(std::filesystem::path(beside), std::ios::binary);
  std::string want;
  for (char c : std::string(std::istreambuf_iterator<char>(file), {})) {
    if (c == '\n') want += '\r';
    want += c;
  }
  ASSERT_NE(want.find("\r\nmbedtls "), std::string::npos);
  auto licences = runPiped(L"-licenses");
  EXPECT_EQ(licences.exit, 0u);
  EXPECT_TRUE(licences.out == want) << licences.out.size() << " bytes, " << want.size() << " expected";
}

TEST(Program, JoinsWithTheTicketInItsFileNameFromAFolderWithAnyName) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Downloads folders have localised names.
  std::wstring dir =
      std::wstring(temp) + L"T\u00e9l\u00e9chargements-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  std::wstring named = dir + L"\\TOV-Connect-Sam-" + std::wstring(43, L'A') + L" (2).exe";
  ASSERT_TRUE(CopyFileW(programPath().c_str(), named.c_str(), TRUE));
  auto run = runPiped(L"--console", named);
  // No code asked for: the session was tried with the ticket, and its
  // outcome waited for Enter.
  EXPECT_EQ(run.out.find("Enter the 6-digit code"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Press Enter to close."), std::string::npos) << run.out;
  EXPECT_EQ(run.exit, 0u) << run.out;
  EXPECT_TRUE(DeleteFileW(named.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
}

TEST(Program, WritesIntoTheConsoleItWasStartedFrom) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + programPath() + L"\" --console";
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  const std::wstring banner = L"Mirra Connect \u2014 Tovrin remote support";
  const std::wstring prompt = L"Enter the 6-digit code your Tovrin technician gives you:";
  std::wstring shown;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    shown = consoleText();
    if (shown.find(prompt) != std::wstring::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(shown.find(banner), std::wstring::npos) << ui::narrow(shown);
  EXPECT_NE(shown.find(prompt), std::wstring::npos) << ui::narrow(shown);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  FreeConsole();
}

}  // namespace
}  // namespace tovc
