/*
 * Runs one support session on a text console. It prints a banner and gets a join code when the
 * configuration lacks one. It wires a console notifier and a console consent asker into the
 * session configuration, then runs the session until it ends or an interrupt cancels it. Finally
 * it prints the outcome and waits for Enter. The code prompt, the consent asker and the final
 * pause all read the same input stream, in that order.
 */
#include "frontend/console/console.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>
#include <memory>
#include <regex>

#include "frontend/consent/consent.h"
#include "frontend/console/interrupts.h"
#include "frontend/shared/join.h"
#include "session/session.h"

namespace tovc {

namespace {

// Surrounding white space trimmed and every blank removed.
std::string cleanCode(std::string s) {
  // " 12 34 56 " becomes "123456".
  s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
  return s;
}

// Asks until a 6-digit code is entered; false when the input ends first.
bool promptCode(std::istream& in, std::ostream& out, std::string& code) {
  do {
    out << "Enter the 6-digit code your Tovrin technician gives you: " << std::flush;
    std::string line;
    std::getline(in, line);
    // A last line without a line feed sets eof, so even "123456" typed as the final unterminated
    // line returns false.
    if (in.eof() || in.fail()) return false;
    code = cleanCode(line);
  } while (!std::regex_match(code, codeRE));
  return true;
}

}  // namespace

std::string clockStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  // Sixteen bytes hold the eight characters of "HH:MM:SS" plus the terminator.
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

void consoleUI::line(const std::string& text) {
  // One mutex covers Status, Activity, Chat and Recording, so whole lines from different threads
  // never interleave.
  std::lock_guard lock(mu_);
  out_ << text << std::flush;
}

void consoleUI::Status(const std::string& text) { line("[" + clockStamp() + "] " + text + "\n"); }

void consoleUI::Activity(const std::string& text) { line("[" + clockStamp() + "] \u2022 " + text + "\n"); }

void consoleUI::Chat(const std::string& from, const std::string& text) {
  line("[" + clockStamp() + "] " + from + ": " + text + "\n");
}

void consoleUI::Recording(bool on) {
  // Recording switching off writes nothing.
  if (on) line("*** This session is being recorded. ***\n");
}

int pause(int code, std::istream& in, std::ostream& out) {
  out << "\nPress Enter to close." << std::flush;
  std::string line;
  std::getline(in, line);
  return code;
}

int runConsoleOn(session::Config cfg, std::istream& in, std::ostream& out) {
  out << "Mirra Connect \u2014 Tovrin remote support\n"
      << "Only use this while you are talking to Tovrin. Press Ctrl+C or close this window to end the "
         "session.\n\n"
      << std::flush;
  cfg.Notify = std::make_shared<consoleUI>(out);
  cfg.Consent = std::make_shared<consent::Terminal>(in, out);
  // The prompt is skipped when a code or ticket is already configured. This prompt is the only
  // path that returns 1.
  if (cfg.Code.empty() && cfg.Ticket.empty() && !promptCode(in, out, cfg.Code)) return 1;

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // watch is kept alive for the whole of Run, so an interrupt during the session calls cancel and
  // ends ctx.
  auto watch = watchInterrupts(cancel);
  auto result = session::Run(ctx, std::move(cfg));
  out << outcome(result, ctx).msg << "\n" << std::flush;
  // pause's return value is ignored, and 0 is returned whatever the session's result.
  pause(0, in, out);
  return 0;
}

int runConsole(session::Config cfg) { return runConsoleOn(std::move(cfg), std::cin, std::cout); }

}  // namespace tovc
