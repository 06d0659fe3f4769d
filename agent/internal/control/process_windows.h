// Windows child-process helpers shared with the power package: the command
// line rules of CreateProcessW, the "%s failed: 0x%08X" error and a runner
// for console programs without a window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "control/interfaces.h"

namespace tovc::control {

// UTF-8 ↔ the platform's wide text.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// "<op> failed: 0x%08X" with the system's 32-bit result code.
base::Error SysError(std::string_view op, unsigned long code);

// One argument as the C runtime's parser reads it back: unchanged when it has
// no blank, tab or double quote, else in double quotes with backslashes
// before a quote doubled.
std::wstring QuoteArg(std::wstring_view arg);
// The program followed by its quoted arguments.
std::wstring CommandLine(const ShellCommand& cmd);

// The full path of a program that comes with Windows, given relative to the
// System32 folder ("taskkill.exe"). Programs are only ever started by full
// path: a bare name would be looked for first in the agent's own folder,
// usually Downloads, where anything may lie.
std::string SystemProgram(std::string_view relative);
// Windows PowerShell's full path.
std::string PowerShell();

struct HiddenResult {
  int exitCode = -1;
  std::string out;  // standard output; standard error is discarded
};

// Runs a console program, named by its full path, hidden (no window, CREATE_NO_WINDOW) with empty
// standard input, collects its standard output and waits for it to end. The
// program and everything it started are ended when ctx ends, which gives
// ctx's error. An error also when it can't start.
base::Result<HiddenResult> RunHidden(const base::Ctx& ctx, const ShellCommand& cmd);

// RunHidden that fails unless the program ends with status 0.
base::Status Hidden(const base::Ctx& ctx, const ShellCommand& cmd);

// Ends a process and its children: "taskkill.exe /T /F /PID <pid>", hidden;
// when that fails or takes over 10 seconds, the process itself is
// terminated. Blocks until then.
void killTree(void* process, std::int64_t pid);

}  // namespace tovc::control
