// Start-up: the command line, the one configuration record, the choice
// between join code, file-name ticket and resume ticket, and the sentence
// the customer sees when a session ends.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "frontend/shared/join.h"
#include "grant/grant.h"
#include "session/config.h"

namespace tovc {

extern const std::regex ticketRE;
extern const std::regex resumeRE;

struct options {
  std::string code;
  std::string resume;
  bool console = false;
  bool showVer = false;
  bool showLicences = false;
  bool elevated = false;
};

// Parses arguments 1…n. Returns the exit status when the process should stop
// now (0 after -help, 2 after a bad option, with the usage on `err`).
std::optional<int> parseOptions(const std::vector<std::string>& args, std::string_view prog, options& o,
                                std::ostream& err);

// The join credentials and whether to join without asking for a code.
struct credentials {
  std::string code;
  std::string ticket;
  bool resume = false;
  bool autoJoin = false;
};
credentials decideCredentials(const options& o, std::string_view argv0);

std::string versionLine(const std::string& version);

// The configuration from build settings and the platform, without code,
// ticket or front end.
base::Result<session::Config> baseConfig(const grant::Keys& trusted);

// The window front end's entry; absent in a build without one, which then
// uses the console front end.
using guiEntry = std::function<int(session::Config, bool autoJoin)>;
extern guiEntry gui;
// The window front end's fatal message box, used by fatal while the window
// front end is in use.
extern std::function<void(const std::string&)> guiFatal;

// The process's standard streams; tests pass their own.
struct stdio {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Reports a start-up failure on the console (or in the window front end).
void fatal(const options& o, const std::string& msg, const stdio& io);

// The whole start-up; returns the exit status.
int run(const std::vector<std::string>& argv, const grant::Keys& trusted, const stdio& io);

// Platform parts of start-up.
std::string osVersion();
// Installs the platform's abilities that are present (screen, input,
// clipboard, tools, shell, restart operations) and the elevation flag.
void installPlatform(session::Config& cfg);
// Called when starting with a valid resume ticket, before anything else.
void onResume();
// The maker of the platform's WebRTC transport (transport_<os>.cpp); an
// error when the process's settings ask for one that can't be made.
base::Result<session::NewTransportFunc> transportMaker();

}  // namespace tovc
