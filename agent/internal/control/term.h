// The command window: a shell process fed line by line from a writer thread
// of its own (so that a shell that doesn't read its input never blocks the
// caller), whose output is read on a thread of its own and whose end is
// reported once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"
#include "control/interfaces.h"
#include "control/process.h"

namespace tovc::control {

inline constexpr std::size_t kTermReadSize = 8192;
inline constexpr std::size_t kMaxCommandLine = 8192;
// Lines waiting for a shell that isn't reading its input; more are refused.
inline constexpr std::size_t kQueuedLines = 8;

extern const base::Error ErrShellBusy;  // "the command window isn't reading its input"

class Terminal {
 public:
  using OutFn = std::function<void(std::string_view)>;
  using ExitFn = std::function<void(int code)>;

  // Closes the shell and joins the writer, the reader and the waiter. Must
  // not run on any of them (the exit callback must not drop the last
  // reference).
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Queues `line` and a line end for the shell's standard input without
  // waiting; ErrShellBusy when earlier lines still wait (the shell isn't
  // reading), another error once the terminal is closed.
  base::Status Write(std::string_view line);
  // Closes standard input and ends the shell with everything it started;
  // acts once. The exit callback still follows.
  void Close();

 private:
  friend base::Result<std::shared_ptr<Terminal>> startTerminal(const base::Ctx&, const ShellFactory&, OutFn,
                                                               ExitFn);
  explicit Terminal(std::unique_ptr<Child> child);
  void writeLines();

  std::unique_ptr<Child> child_;
  std::once_flag once_;
  base::Registration onDone_;
  base::Ctx ctx_;  // ends with Close: the writer stops
  base::CancelFunc stop_;
  base::Queue<std::string> lines_{kQueuedLines};
  std::jthread writer_;
  std::jthread reader_;
  std::jthread waiter_;
};

// Starts a shell from `factory`. `out` gets each piece of output (on the
// reader thread; it may block to hold output back), `exit` the exit code once
// the shell has ended and all its output was delivered (on the waiter
// thread). The shell is killed when ctx ends.
base::Result<std::shared_ptr<Terminal>> startTerminal(const base::Ctx& ctx, const ShellFactory& factory,
                                                      Terminal::OutFn out, Terminal::ExitFn exit);

// A program name fit for the customer's activity list: cleaned as chat text,
// at most 60 characters, "unknown" when nothing is left.
std::string shortName(std::string_view name);

}  // namespace tovc::control
