#include "entry.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>

#include "base/context.h"
#include "broker_url.h"
#include "control/files.h"
#include "frontend/console/console.h"
#include "grant/grant.h"
#include "notices/notices.h"
#include "video/video.h"

namespace tovc {

const std::regex ticketRE(R"(TOV-Connect-[A-Za-z0-9_-]{1,64}-([A-Za-z0-9_-]{43})(?: \(\d+\))?\.exe$)");
const std::regex resumeRE(R"(^[A-Za-z0-9_-]{43}$)");

guiEntry gui;
std::function<void(const std::string&)> guiFatal;

namespace {

struct optionDef {
  std::string help;
  bool isBool;
  std::function<bool(const std::string&)> set;  // false: malformed value
};

bool parseBool(const std::string& v, bool& out) {
  static const std::map<std::string, bool> values = {
      {"1", true},  {"t", true},  {"T", true},  {"true", true},   {"TRUE", true},   {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"false", false}, {"FALSE", false}, {"False", false}};
  auto it = values.find(v);
  if (it == values.end()) return false;
  out = it->second;
  return true;
}

std::map<std::string, optionDef> optionTable(options& o) {
  auto text = [](std::string& field) {
    return [&field](const std::string& v) {
      field = v;
      return true;
    };
  };
  auto flag = [](bool& field) { return [&field](const std::string& v) { return parseBool(v, field); }; };
  return {
      {"code", {"6-digit code from your Tovrin technician", false, text(o.code)}},
      {"console", {"use the terminal instead of the window", true, flag(o.console)}},
      {"elevated", {"started as administrator by Mirra Connect", true, flag(o.elevated)}},
      {"licenses", {"print the third-party licences and exit", true, flag(o.showLicences)}},
      {"resume", {"resume ticket (set by Mirra Connect itself after a restart)", false, text(o.resume)}},
      {"version", {"print the version and exit", true, flag(o.showVer)}},
  };
}

void usage(std::ostream& err, std::string_view prog, const std::map<std::string, optionDef>& table) {
  err << "Usage of " << prog << ":\n";
  for (const auto& [name, opt] : table) {
    err << "  -" << name << (opt.isBool ? "" : " string") << "\n    \t" << opt.help << "\n";
  }
}

std::string trimSpace(std::string_view s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::optional<int> parseOptions(const std::vector<std::string>& args, std::string_view prog, options& o,
                                std::ostream& err) {
  auto table = optionTable(o);
  auto fail = [&](const std::string& why) {
    err << why << "\n";
    usage(err, prog, table);
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends the options
    std::size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + std::string(a));
    auto eq = body.find('=');
    std::string name(body.substr(0, eq));
    auto opt = table.find(name);
    if (opt == table.end()) {
      if (name == "help" || name == "h") {
        usage(err, prog, table);
        return 0;
      }
      return fail("flag provided but not defined: -" + name);
    }
    std::string value;
    if (eq != std::string_view::npos) {
      value = body.substr(eq + 1);
    } else if (opt->second.isBool) {
      value = "true";
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail("flag needs an argument: -" + name);
    }
    if (!opt->second.set(value)) {
      return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
    }
  }
  return std::nullopt;
}

credentials decideCredentials(const options& o, std::string_view argv0) {
  credentials c;
  if (std::regex_search(o.resume, resumeRE)) {
    c.ticket = o.resume;
    c.resume = true;
    c.autoJoin = true;
    return c;
  }
  if (!o.code.empty()) {
    std::string code = trimSpace(o.code);
    std::erase(code, ' ');
    c.code = code;
    c.autoJoin = std::regex_search(code, codeRE);
    return c;
  }
  // Both separators: a Windows path may arrive with either.
  std::string_view name = argv0;
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::smatch m;
  std::string file(name);
  if (std::regex_search(file, m, ticketRE)) {
    c.ticket = m[1];
    c.autoJoin = true;
  }
  return c;
}

std::string versionLine(const std::string& version) {
  return "Mirra Connect " + version + " (" TOVC_OS_NAME "/amd64)\n";
}

base::Result<session::Config> baseConfig(const grant::Keys& keys) {
  if (keys.empty())
    return base::Fail("This build isn't set up for Tovrin's servers yet. Please contact Tovrin.");
  session::Config cfg;
  cfg.BrokerURL = brokerURL;
  cfg.OS = TOVC_OS_NAME;
  cfg.Version = TOVC_VERSION;
  cfg.OSVersion = osVersion();
  cfg.TrustedKeys = keys;
  auto transport = transportMaker();
  if (!transport) return base::Fail(transport.error());
  cfg.NewTransport = *transport;
  cfg.NewVideo = video::NewH264;
  cfg.FilesDir = control::DefaultDir();
  installPlatform(cfg);
  return cfg;
}

void fatal(const options& o, const std::string& msg, const stdio& io) {
  if (gui && guiFatal && !o.console) {
    guiFatal(msg);
    return;
  }
  io.out << msg << "\n";
  pause(0, io.in, io.out);
}

int run(const std::vector<std::string>& argv, const grant::Keys& trusted, const stdio& io) {
  std::string argv0 = argv.empty() ? "tov-connect" : argv[0];
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  options o;
  if (auto stop = parseOptions(args, std::filesystem::path(argv0).filename().string(), o, io.err)) {
    return *stop;
  }
  if (o.showVer) {
    io.out << versionLine(TOVC_VERSION);
    return 0;
  }
  if (o.showLicences) {
    io.out << notices::Text();
    return 0;
  }
  auto cfg = baseConfig(trusted);
  if (!cfg) {
    fatal(o, cfg.error().Text(), io);
    return 3;
  }
  credentials c = decideCredentials(o, argv0);
  if (c.resume) onResume();
  cfg->Code = c.code;
  cfg->Ticket = c.ticket;
  cfg->Resume = c.resume;
  if (!gui || o.console) return runConsoleOn(*cfg, io.in, io.out);
  return gui(*cfg, c.autoJoin);
}

}  // namespace tovc
