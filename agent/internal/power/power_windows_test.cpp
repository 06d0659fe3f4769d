/*
 * Tests the power steps against the real registry, with a FakeSystem standing in for elevation,
 * programs, the module path and runas. Each program run and runas call is recorded for comparison.
 * The Power fixture clears both RunOnce entries before and after each test, so no entry passes
 * from one test to the next. The last test runs the real System under Wine, whose token is
 * elevated.
 */
#include "power/power_windows.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "power/power.h"

namespace tovc::power {
namespace {

// Exactly 43 characters: 26 capitals, 10 digits, "-", "_" and five lower-case letters, so it
// passes validTicket.
const std::string kTicket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

struct Call {
  std::string name;
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};

// The system with a recording program runner; the registry is real.
struct FakeSystem {
  bool elevated = false;
  bool programsFail = false;
  std::wstring path = L"C:\\Program Files\\Mirra Connect\\TOV-Connect.exe";
  // Any value above 32 counts as success to relaunchElevated.
  std::intptr_t runAsResult = 42;
  std::vector<Call> calls;
  std::vector<std::pair<std::wstring, std::wstring>> runAs;

  // The lambdas capture this, so the FakeSystem must outlive every System made from it.
  System sys() {
    return {[this] { return elevated; },
            [this](const std::string& name, const std::vector<std::string>& args) -> base::Status {
              calls.push_back({name, args});
              if (programsFail) return base::Fail(name + " exited with status 1");
              return {};
            },
            [this]() -> base::Result<std::wstring> { return path; },
            [this](const std::wstring& file, const std::wstring& params) {
              runAs.emplace_back(file, params);
              return runAsResult;
            }};
  }
};

// Reads the resume value back, or nullopt when it is absent.
std::optional<std::wstring> runOnce(HKEY root) {
  wchar_t buf[1024];
  // size is in bytes both in and out. A 3-character value comes back as 8 bytes, and size / 2 - 1
  // gives 3 characters without the zero.
  DWORD size = sizeof buf;
  DWORD type = 0;
  if (RegGetValueW(root, kRunOnceKey, kRunOnceValue, RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // RRF_RT_ANY accepts any type, so the type is checked here to be a plain string.
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size % 2, 0u);
  EXPECT_EQ(buf[size / 2 - 1], L'\0');  // stored with its terminating zero
  return std::wstring(buf, size / 2 - 1);
}

class Power : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    clearRunOnce(HKEY_CURRENT_USER);
    clearRunOnce(HKEY_LOCAL_MACHINE);
  }
  FakeSystem fake;
  // quoteArg wraps the path in quotes, so its spaces don't split the command line that Windows
  // runs.
  const std::wstring wantLine =
      L"\"C:\\Program Files\\Mirra Connect\\TOV-Connect.exe\" --resume "
      L"AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
};

TEST(QuoteArg, QuotesAndEscapesQuotes) {
  struct Case {
    std::wstring in, want;
  } cases[] = {
      {L"", L"\"\""},
      {L"C:\\a.exe", L"\"C:\\a.exe\""},
      {L"C:\\Program Files\\a.exe", L"\"C:\\Program Files\\a.exe\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"\"", L"\"\\\"\""},
  };
  // Empty input still gives a pair of quotes, and backslashes pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(quoteArg(c.in), c.want);
}

TEST_F(Power, NormalResumeWritesTheUsersEntry) {
  ASSERT_TRUE(prepareResume(fake.sys(), kTicket, "normal"));
  EXPECT_EQ(runOnce(HKEY_CURRENT_USER), wantLine);
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), std::nullopt);
  // A normal resume runs no program.
  EXPECT_TRUE(fake.calls.empty());
  cancelResume(fake.sys(), "normal");
  EXPECT_EQ(runOnce(HKEY_CURRENT_USER), std::nullopt);
  cancelResume(fake.sys(), "normal");  // nothing left: no error
}

TEST_F(Power, SafeModesNeedElevationAndTouchNothingWithout) {
  for (const char* mode : {"safe", "exit_safe"}) {
    // Without elevation both modes fail before writing the entry or running bcdedit.
    auto st = prepareResume(fake.sys(), kTicket, mode);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "Safe Mode needs admin mode");
  }
  EXPECT_EQ(runOnce(HKEY_CURRENT_USER), std::nullopt);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Power, ElevatedSafeRestartWritesTheMachineEntryAndSetsTheBootMode) {
  fake.elevated = true;
  ASSERT_TRUE(prepareResume(fake.sys(), kTicket, "safe"));
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), wantLine);
  EXPECT_EQ(runOnce(HKEY_CURRENT_USER), std::nullopt);
  // When elevated, the entry lands under the machine's key only.
  EXPECT_EQ(fake.calls, (std::vector<Call>{{"bcdedit.exe", {"/set", "{current}", "safeboot", "network"}}}));
}

// A restart that doesn't happen must not leave the machine booting into
// Safe Mode every time; leaving Safe Mode is never taken back.
TEST_F(Power, CancellingASafeRestartTakesTheBootModeBack) {
  fake.elevated = true;
  ASSERT_TRUE(prepareResume(fake.sys(), kTicket, "safe"));
  cancelResume(fake.sys(), "safe");
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), std::nullopt);
  std::vector<Call> want = {{"bcdedit.exe", {"/set", "{current}", "safeboot", "network"}},
                            {"bcdedit.exe", {"/deletevalue", "{current}", "safeboot"}}};
  EXPECT_EQ(fake.calls, want);
  // Only prepareResume's deletion is added to the calls; cancelling exit_safe runs no program.
  ASSERT_TRUE(prepareResume(fake.sys(), kTicket, "exit_safe"));
  cancelResume(fake.sys(), "exit_safe");
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), std::nullopt);
  want.push_back({"bcdedit.exe", {"/deletevalue", "{current}", "safeboot"}});
  EXPECT_EQ(fake.calls, want);
}

TEST_F(Power, FailedSafeModeSwitchLeavesNoEntry) {
  fake.elevated = true;
  fake.programsFail = true;
  // With bcdedit failing, the machine entry that was already written is removed again.
  auto st = prepareResume(fake.sys(), kTicket, "safe");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Windows wouldn't switch on Safe Mode");
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), std::nullopt);
}

TEST_F(Power, FailedSafeModeExitIsIgnored) {
  fake.elevated = true;
  fake.programsFail = true;
  // A failure to leave Safe Mode is ignored: the resume succeeds and its entry stays.
  ASSERT_TRUE(prepareResume(fake.sys(), kTicket, "exit_safe"));
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), wantLine);
  EXPECT_EQ(fake.calls, (std::vector<Call>{{"bcdedit.exe", {"/deletevalue", "{current}", "safeboot"}}}));
}

TEST_F(Power, ElevatedCancelRemovesBothEntries) {
  // The first call runs unelevated and writes the user's entry, the second runs elevated and
  // writes the machine's; one elevated cancel then removes both.
  ASSERT_TRUE(prepareResume(fake.sys(), kTicket, "normal"));
  fake.elevated = true;
  ASSERT_TRUE(prepareResume(fake.sys(), kTicket, "normal"));
  ASSERT_TRUE(runOnce(HKEY_CURRENT_USER) && runOnce(HKEY_LOCAL_MACHINE));
  cancelResume(fake.sys(), "normal");
  EXPECT_EQ(runOnce(HKEY_CURRENT_USER), std::nullopt);
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), std::nullopt);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Power, TicketsOutsideTheAlphabetNeverReachACommandLine) {
  // Too short, too long, a padding sign, a space with an option, and a quote: each is refused
  // before any registry write or runas call.
  for (std::string bad : {kTicket.substr(1), kTicket + "A", kTicket.substr(0, 42) + "=",
                          kTicket.substr(0, 40) + " /x", kTicket.substr(0, 42) + "\""}) {
    auto st = prepareResume(fake.sys(), bad, "normal");
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Text(), "invalid resume ticket");
    EXPECT_FALSE(relaunchElevated(fake.sys(), bad)) << bad;
  }
  EXPECT_EQ(runOnce(HKEY_CURRENT_USER), std::nullopt);
  EXPECT_TRUE(fake.runAs.empty());
}

TEST_F(Power, RestartAndLeavingSafeModeRunTheirPrograms) {
  ASSERT_TRUE(restart(fake.sys()));
  auto st = leaveSafeMode(fake.sys());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "needs admin mode");
  fake.elevated = true;
  ASSERT_TRUE(leaveSafeMode(fake.sys()));
  // The restart comment goes through as a single argument.
  EXPECT_EQ(fake.calls,
            (std::vector<Call>{
                {"shutdown.exe",
                 {"/r", "/t", "5", "/c",
                  "Tovrin is restarting your computer. Mirra Connect will reconnect after you sign in."}},
                {"bcdedit.exe", {"/deletevalue", "{current}", "safeboot"}}}));
  fake.programsFail = true;
  // A program failure reaches restart's caller.
  EXPECT_FALSE(restart(fake.sys()));
}

TEST_F(Power, RelaunchAsksForAdministratorRights) {
  struct Case {
    std::intptr_t result;
    const char* err;
  } cases[] = {{42, nullptr},
               {5, "the administrator prompt was cancelled"},
               {2, "Windows couldn't start admin mode"},
               {32, "Windows couldn't start admin mode"}};
  for (const auto& c : cases) {
    fake.runAsResult = c.result;
    auto st = relaunchElevated(fake.sys(), kTicket);
    if (!c.err) {
      EXPECT_TRUE(st);
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.err);
    EXPECT_EQ(st.error().Is(ErrCancelled), c.result == 5);
  }
  ASSERT_FALSE(fake.runAs.empty());
  EXPECT_EQ(fake.runAs[0].first, fake.path);
  // The ticket and --elevated follow the resume flag without quotes.
  EXPECT_EQ(fake.runAs[0].second, L"--resume AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde --elevated");
}

// Wine's token is always elevated and its programs run for real.
TEST_F(Power, RealSystemUnderWine) {
  EXPECT_TRUE(IsElevated());
  EXPECT_FALSE(InSafeMode());
  auto path = realSystem().exePath();
  ASSERT_TRUE(path);
  // exePath is the test program's own path.
  EXPECT_NE(path->find(L"power_windows_test.exe"), std::wstring::npos);
  EXPECT_TRUE(realSystem().hidden("cmd.exe", {"/c", "exit 0"}));
  EXPECT_FALSE(realSystem().hidden("cmd.exe", {"/c", "exit 1"}));
  EXPECT_FALSE(realSystem().hidden("no-such-program.exe", {}));
  // Under Wine the token is elevated, so the entry goes under the machine's key.
  ASSERT_TRUE(PrepareResume(kTicket, "normal"));
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE),
            L"\"" + *path + L"\" --resume " + std::wstring(kTicket.begin(), kTicket.end()));
  CancelResume("normal");
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), std::nullopt);
  // Wine has no bcdedit: the switch into Safe Mode fails for real and takes
  // the entry back.
  auto safe = PrepareResume(kTicket, "safe");
  ASSERT_FALSE(safe);
  EXPECT_EQ(safe.error().Text(), "Windows wouldn't switch on Safe Mode");
  EXPECT_EQ(runOnce(HKEY_LOCAL_MACHINE), std::nullopt);
  // Without bcdedit, leaving Safe Mode fails as well.
  EXPECT_FALSE(LeaveSafeMode());
  auto p = NewPlatform();
  // All four hand-over functions are set.
  EXPECT_TRUE(p.PrepareResume && p.CancelResume && p.Restart && p.RelaunchElevated);
}

}  // namespace
}  // namespace tovc::power
