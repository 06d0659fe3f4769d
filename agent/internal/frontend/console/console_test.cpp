// The console front end on string streams, against the scripted broker.
#include "frontend/console/console.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "brokertest/brokertest.h"

namespace tovc {
namespace {

using base::Json;

// The session is pointed at the scripted broker and trusts the test signer's keys. Shell yields no
// command.
session::Config brokerConfig(const brokertest::Broker& b) {
  session::Config cfg;
  cfg.BrokerURL = b.URL();
  cfg.Version = "0.4.0-test";
  cfg.OS = "linux";
  cfg.TrustedKeys = brokertest::Signer().Trusted();
  cfg.Shell = [](const base::Ctx&) { return std::optional<control::ShellCommand>(); };
  return cfg;
}

TEST(Console, EndOfInputAtTheCodePromptExitsOne) {
  // Three lines fail to match and then "123" ends the input without a line feed, giving four
  // prompts in all and exit status 1.
  std::istringstream in("12345\nabcdef\n\n123");
  std::ostringstream out;
  EXPECT_EQ(runConsoleOn(session::Config{}, in, out), 1);
  const std::string prompt = "Enter the 6-digit code your Tovrin technician gives you: ";
  std::string text = out.str();
  EXPECT_TRUE(
      text.starts_with("Mirra Connect \u2014 Tovrin remote support\nOnly use this while you are talking "
                       "to Tovrin. Press Ctrl+C or close this window to end the session.\n\n"));
  std::size_t prompts = 0;
  for (std::size_t p = text.find(prompt); p != std::string::npos; p = text.find(prompt, p + 1)) ++prompts;
  EXPECT_EQ(prompts, 4u);
}

// A code with blanks is accepted; consent is answered on the input; a
// technician's mid-session question is refused without a word.
TEST(Console, WholeSessionOnTheConsole) {
  auto b = brokertest::Broker::Start();
  ASSERT_TRUE(b.has_value());
  // Three lines: the code with blanks, the consent reply, and the Enter for the closing pause.
  std::istringstream in(" 12 34 56 \nyes\n\n");
  std::ostringstream out;
  int status = -1;
  // runConsoleOn blocks for the whole session, so it runs on its own thread while the test plays
  // the broker.
  std::thread run([&] { status = runConsoleOn(brokerConfig(**b), in, out); });
  auto a = (*b)->Accept();
  ASSERT_TRUE(a.has_value());
  auto& agent = **a;
  ASSERT_TRUE(agent.ReadHello().has_value());
  // The blanks typed around and inside the code are removed before it is sent.
  EXPECT_EQ(agent.join["code"], "123456");
  brokertest::GrantSpec g;
  // "terminal" is offered at join but is not a connect-time permission, so consent grants only
  // view and chat.
  g.Perms = {"view", "chat", "terminal"};
  ASSERT_TRUE(agent.JoinOK(g).has_value());
  auto consent = agent.Expect("agent.consent");
  ASSERT_TRUE(consent.has_value());
  EXPECT_EQ((*consent)["decision"], "allow");
  // The mid-session request is refused by consoleUI without being shown; the check that "asking
  // to:" never appears confirms that no question was printed.
  ASSERT_TRUE(agent.Send({{"t", "perm.request"}, {"perm", "terminal"}}).has_value());
  auto answer = agent.Expect("perm.answer");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["allow"], false);
  // Recording turns on and then off, and the checks below expect exactly one recording line,
  // because switching off prints nothing.
  ASSERT_TRUE(agent.Send({{"t", "rec.state"}, {"on", true}}).has_value());
  ASSERT_TRUE(agent.Send({{"t", "rec.state"}, {"on", false}}).has_value());
  ASSERT_TRUE(agent.Send({{"t", "session.end"}, {"reason", "ended_by_tech"}}).has_value());
  // The output is read only after the session thread has finished writing it.
  run.join();
  EXPECT_EQ(status, 0);
  std::string text = out.str();
  EXPECT_NE(text.find("Type yes to allow, anything else to decline: "), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[\d\d:\d\d:\d\d\] Connecting to Tovrin…\n)")));
  EXPECT_NE(text.find("] Session ended: your technician ended the session.\n"), std::string::npos);
  EXPECT_NE(text.find("\nSession ended. Tovrin can no longer see your screen.\n\nPress Enter to close."),
            std::string::npos);
  EXPECT_EQ(text.find("asking to:"), std::string::npos);
  std::size_t rec = text.find("*** This session is being recorded. ***\n");
  ASSERT_NE(rec, std::string::npos);
  EXPECT_EQ(text.find("*** This session is being recorded. ***", rec + 1), std::string::npos);
}

TEST(Console, LineFormats) {
  std::ostringstream out;
  consoleUI ui(out);
  ui.Status("Hello.");
  ui.Activity("Something happened.");
  ui.Chat("Sam", "Hi");
  // Recording(false) writes nothing, so the regex expects exactly three lines.
  ui.Recording(false);
  EXPECT_TRUE(
      std::regex_match(out.str(), std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\] Hello\\.\n"
                                             "\\[\\d\\d:\\d\\d:\\d\\d\\] \u2022 Something happened\\.\n"
                                             "\\[\\d\\d:\\d\\d:\\d\\d\\] Sam: Hi\n")));
}

}  // namespace
}  // namespace tovc
