// What the control handler acts through. Each is implemented elsewhere (the
// session, the front ends, the clipboard, laser and platform packages) and
// may be absent; an absent one means the ability is not offered.
//
// Threads: the handler calls these from the session's receive thread and from
// its own worker threads (clipboard watcher, tools, restarts, file sends,
// terminal reader and waiter), so every implementation must be thread-safe.
// None may block for long except where an operation takes a context.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace tovc::control {

// The session's live permission set.
class Perms {
 public:
  virtual ~Perms() = default;
  virtual bool Has(const std::string& perm) = 0;
  // The granted permissions, a sorted copy.
  virtual std::vector<std::string> List() = 0;
};

// The front end, as far as the handler needs it.
class UI {
 public:
  virtual ~UI() = default;
  // Adds one line to the customer's activity list.
  virtual void Activity(const std::string& text) = 0;
  // Shows a chat message from the named sender.
  virtual void Chat(const std::string& from, const std::string& text) = 0;
  // Asks a yes/no question; blocks until answered or until ctx ends (false).
  virtual bool Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) = 0;
};

// The customer's clipboard, as text.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The current text; an error when the clipboard can't be read or holds no text.
  virtual base::Result<std::string> Get() = 0;
  // The clipboard's change counter: differs whenever the content changed.
  virtual std::uint32_t Seq() = 0;
  virtual base::Status Set(const std::string& text) = 0;
};

// One point of a laser stroke, 0..1 across and down the shared monitor.
struct Point {
  double X = 0;
  double Y = 0;
  bool operator==(const Point&) const = default;
};

// The laser-pointer overlay over the shared monitor. Calls never block on
// drawing; errors are not reported.
class Laser {
 public:
  virtual ~Laser() = default;
  virtual void Clear() = 0;
  virtual void Mark(const std::vector<Point>& pts) = 0;
  virtual void Point(double x, double y) = 0;
};

// One running program, as the process tool returns it.
struct Process {
  std::int64_t PID = 0;
  std::string Name;
  double MemMB = 0;   // working set in MB, one decimal
  double CPU = 0;     // processor seconds, one decimal
  std::string Title;  // main window title; left out of the JSON when empty
  bool User = false;  // runs in a user session
  bool operator==(const Process&) const = default;
};
// JSON keys pid, name, memMB, cpuS, title (only when not empty), user.
void to_json(base::Json& j, const Process& p);

// Diagnostic tools. Each call ends early with an error when ctx ends. Error
// texts are shown to the technician as they stand.
class Tools {
 public:
  virtual ~Tools() = default;
  virtual base::Status Kill(const base::Ctx& ctx, std::int64_t pid) = 0;
  // Sorted by memory, largest first.
  virtual base::Result<std::vector<Process>> Processes(const base::Ctx& ctx) = 0;
  virtual base::Result<base::Json> SysInfo(const base::Ctx& ctx) = 0;
};

// Restart of the computer; mode "normal", "safe" or "exit_safe". Blocks
// while the customer confirms; returns an error when the restart didn't
// happen (its text is shown to the technician).
class Power {
 public:
  virtual ~Power() = default;
  virtual base::Status Reboot(const base::Ctx& ctx, const std::string& mode) = 0;
};

// A prepared command-window program: what to run, not yet started.
struct ShellCommand {
  std::string Path;               // the program
  std::vector<std::string> Args;  // its arguments, without the program name
};

// Builds the command-window program for a context; std::nullopt when there is
// no shell on this computer. The terminal kills the started program when that
// context ends.
using ShellFactory = std::function<std::optional<ShellCommand>(const base::Ctx& ctx)>;

}  // namespace tovc::control
