// The console front end: one session in a text console, on the standard
// input and output the process was started with.
#pragma once

#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "session/config.h"
#include "session/ui.h"

namespace tovc {

// Runs one session: banner, code prompt (when the configuration has neither
// code nor ticket), consent on the console, time-stamped progress, outcome and
// "Press Enter to close.". Ctrl+C, SIGTERM and SIGHUP end the session.
// Returns 1 when standard input ends before a code was entered, else 0.
int runConsole(session::Config cfg);

// runConsole on the given streams (tests use string streams); the interrupt
// notifications are watched all the same.
int runConsoleOn(session::Config cfg, std::istream& in, std::ostream& out);

// The console's side of a session. Writes whole lines under a lock, so lines
// from different threads never mix. Every mid-session question is answered
// "no" without being shown (from BaseUI).
class consoleUI : public session::BaseUI {
 public:
  explicit consoleUI(std::ostream& out) : out_(out) {}
  void Status(const std::string& text) override;
  void Activity(const std::string& text) override;
  void Chat(const std::string& from, const std::string& text) override;
  void Recording(bool on) override;

 private:
  void line(const std::string& text);
  std::ostream& out_;
  std::mutex mu_;
};

// Prints "\nPress Enter to close.", waits for one line and returns `code`.
int pause(int code, std::istream& in, std::ostream& out);

// The local time as "HH:MM:SS".
std::string clockStamp();

}  // namespace tovc
