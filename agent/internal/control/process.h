// Child processes for the command window, and the platform's shell and
// diagnostic tools. Implemented per platform (process_<os>.cpp,
// tools_<os>.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "control/interfaces.h"

namespace tovc::control {

// A started child process with a pipe to its standard input and one pipe that
// carries both its standard output and its standard error. It inherits no
// other handle of the agent. Threads: one reader may call Read while another
// thread calls Wait; Write, CloseStdin, KillTree and StopReading may be called
// from any thread.
class Child {
 public:
  virtual ~Child() = default;
  virtual std::int64_t Pid() const = 0;
  // Writes all of `data` to standard input; an error once it is closed.
  virtual base::Status Write(std::string_view data) = 0;
  // Closes standard input (the shell sees end of input). Idempotent. Never
  // waits: a Write held up by a program that doesn't read fails instead.
  virtual void CloseStdin() = 0;
  // Reads the next piece of output into `buf`: the byte count, 0 at the end of
  // the output (every writer gone, or StopReading and nothing left), or an
  // error.
  virtual base::Result<std::size_t> Read(std::span<char> buf) = 0;
  // Makes Read return 0 once the output already written has been read, even
  // when a left-over program still holds the pipe open.
  virtual void StopReading() = 0;
  // Blocks until the process has ended: its exit code, or -1 when it gave
  // none (killed by a signal) or the wait failed. Call once.
  virtual int Wait() = 0;
  // Ends the process and everything it started. Never blocks; safe to call
  // repeatedly and after the end.
  virtual void KillTree() = 0;
};

// Starts `cmd` with hidden, redirected standard streams.
base::Result<std::unique_ptr<Child>> Spawn(const ShellCommand& cmd);

// The command window the agent uses (a ShellFactory): a shell reading
// commands from its standard input.
std::optional<ShellCommand> DefaultShell(const base::Ctx& ctx);

// The platform's diagnostic tools, or nullptr when there are none.
std::shared_ptr<Tools> NativeTools();

}  // namespace tovc::control
