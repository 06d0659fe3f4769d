// The whole system in one session: the real agent binary in console mode
// joins through the dev broker, and headless Chromium drives the technician
// console (tools/devbroker/e2e.js does the driving and the checks; extra
// options for it, such as --desktop on a private X display, come in
// TOVC_E2E_ARGS).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(EndToEnd, ConsoleSessionThroughTheDevBroker) {
  std::string cmd = "node '" + env("TOVC_E2E_SCRIPT") + "' --agent '" + env("TOVC_AGENT") + "' --key '" +
                    env("TOVC_BROKER_KEY") + "' --port 8790 " + env("TOVC_E2E_ARGS") + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    out += buf;
    std::fputs(buf, stdout);
  }
  int status = pclose(p);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos);
}

}  // namespace
