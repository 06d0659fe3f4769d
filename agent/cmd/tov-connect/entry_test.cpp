#include "entry.h"

#include <gtest/gtest.h>

#include <sstream>

#include "notices/notices.h"

namespace tovc {
namespace {

const std::string kTicket = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x";  // 43 characters

struct parsed {
  std::optional<int> stop;
  options o;
  std::string err;
};

parsed parse(std::vector<std::string> args) {
  parsed p;
  std::ostringstream err;
  p.stop = parseOptions(args, "tov-connect", p.o, err);
  p.err = err.str();
  return p;
}

TEST(Options, OneOrTwoDashesAndBothValueForms) {
  auto p = parse({"--code", "123456", "-console", "--resume=" + kTicket, "-elevated=false", "-version"});
  EXPECT_FALSE(p.stop);
  EXPECT_EQ(p.o.code, "123456");
  EXPECT_TRUE(p.o.console);
  EXPECT_EQ(p.o.resume, kTicket);
  EXPECT_FALSE(p.o.elevated);
  EXPECT_TRUE(p.o.showVer);
  // Options end at the first other argument.
  EXPECT_FALSE(parse({"stray", "-bogus"}).stop);
}

TEST(Options, BadOptionsPrintUsageAndStopWithTwo) {
  const char* usage =
      "Usage of tov-connect:\n"
      "  -code string\n    \t6-digit code from your Tovrin technician\n"
      "  -console\n    \tuse the terminal instead of the window\n"
      "  -elevated\n    \tstarted as administrator by Mirra Connect\n"
      "  -licenses\n    \tprint the third-party licences and exit\n"
      "  -resume string\n    \tresume ticket (set by Mirra Connect itself after a restart)\n"
      "  -version\n    \tprint the version and exit\n";
  struct {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus\n"},
      {{"--code"}, "flag needs an argument: -code\n"},
      {{"-console=maybe"}, "invalid boolean value \"maybe\" for -console: parse error\n"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.stop, 2);
    EXPECT_EQ(p.err, c.first + usage);
  }
  auto help = parse({"-help"});
  EXPECT_EQ(help.stop, 0);
  EXPECT_EQ(help.err, usage);
}

TEST(Credentials, DecisionTable) {
  const std::string exe = "/home/c/Downloads/TOV-Connect-Acme-Ltd-" + kTicket;
  struct {
    std::string code, resume, argv0;
    credentials want;
  } cases[] = {
      {" 12 34 56 ", "", "tov-connect", {"123456", "", false, true}},
      {"12345", "", "tov-connect", {"12345", "", false, false}},
      {"123456", kTicket, exe + ".exe", {"", kTicket, true, true}},       // resume wins
      {"", kTicket.substr(1), exe + ".exe", {"", kTicket, false, true}},  // 42: ignored
      {"", kTicket + "A", "x", {"", "", false, false}},                   // 44: ignored
      {"", kTicket.substr(1) + "=", "x", {"", "", false, false}},         // padded: ignored
      {"", "", exe + ".exe", {"", kTicket, false, true}},
      {"", "", exe + " (2).exe", {"", kTicket, false, true}},
      {"", "", "C:\\Users\\c\\TOV-Connect-Acme-" + kTicket + ".exe", {"", kTicket, false, true}},
      {"", "", exe + ".EXE", {"", "", false, false}},
      {"", "", "/x/TOV-Connect-Acme-" + kTicket.substr(1) + ".exe", {"", "", false, false}},
      {"", "", "tov-connect", {"", "", false, false}},
  };
  for (const auto& c : cases) {
    options o;
    o.code = c.code;
    o.resume = c.resume;
    credentials got = decideCredentials(o, c.argv0);
    EXPECT_EQ(got.code, c.want.code) << c.code << "|" << c.resume << "|" << c.argv0;
    EXPECT_EQ(got.ticket, c.want.ticket) << c.code << "|" << c.resume << "|" << c.argv0;
    EXPECT_EQ(got.resume, c.want.resume) << c.code << "|" << c.resume << "|" << c.argv0;
    EXPECT_EQ(got.autoJoin, c.want.autoJoin) << c.code << "|" << c.resume << "|" << c.argv0;
  }
}

struct runResult {
  int status;
  std::string out, err;
};

runResult runWith(std::vector<std::string> argv, const grant::Keys& keys, std::string input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = run(argv, keys, {in, out, err});
  return {status, out.str(), err.str()};
}

TEST(Run, VersionNeedsNoConfiguration) {
  auto r = runWith({"tov-connect", "--version"}, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Mirra Connect " TOVC_VERSION_FOR_TEST " (" TOVC_OS_FOR_TEST "/amd64)\n");
}

// The notices of the program's own build: a component every build has and
// the start of its licence text.
TEST(Run, LicencesPrintTheNoticesAndNeedNoConfiguration) {
  auto r = runWith({"tov-connect", "-licenses"}, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, notices::Text());
  EXPECT_TRUE(r.out.starts_with("Mirra Connect " TOVC_VERSION_FOR_TEST " (" TOVC_OS_FOR_TEST ")"))
      << r.out.substr(0, 80);
  EXPECT_NE(r.out.find("\nnlohmann-json3-dev "), std::string::npos);
  EXPECT_NE(r.out.find("Permission is hereby granted, free of charge"), std::string::npos);
}

TEST(Run, NoTrustedKeysExitsThreeAfterTheMessage) {
  auto r = runWith({"tov-connect", "-code", "123456"}, {}, "\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(
      r.out,
      "This build isn't set up for Tovrin's servers yet. Please contact Tovrin.\n\nPress Enter to close.");
}

TEST(Run, UnknownOptionExitsTwo) {
  auto r = runWith({"tov-connect", "-x"}, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -x\nUsage of tov-connect:\n"));
}

TEST(Config, SupportedFollowsTheAbilitiesPresent) {
  session::Config cfg;
  EXPECT_EQ(cfg.supported(), (std::vector<std::string>{"view", "chat", "record"}));
  cfg.FilesDir = "/tmp/x";
  cfg.Shell = [](const base::Ctx&) { return std::optional<control::ShellCommand>(); };
  cfg.Elevated = true;
  EXPECT_EQ(cfg.supported(),
            (std::vector<std::string>{"view", "chat", "record", "files", "terminal", "elevate"}));
}

TEST(Config, BaseConfigCarriesBuildSettings) {
  auto cfg = baseConfig({{"k", base::Bytes(32, 1)}});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Version, TOVC_VERSION_FOR_TEST);
  EXPECT_EQ(cfg->OS, TOVC_OS_FOR_TEST);
  EXPECT_EQ(cfg->TrustedKeys.size(), 1u);
  EXPECT_TRUE(cfg->NewTransport);
  EXPECT_TRUE(cfg->NewVideo);
  EXPECT_NE(cfg->OSVersion.find('.'), std::string::npos);
  EXPECT_TRUE(cfg->Code.empty() && cfg->Ticket.empty() && !cfg->Consent && !cfg->Notify);
}

}  // namespace
}  // namespace tovc
