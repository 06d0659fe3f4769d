/*
 * Tests the Windows process layer: argument quoting and command-line joining, `Spawn` with piped
 * input and output, closing input, stopping reads, killing a process tree, `RunHidden` under a
 * context, and the default shell command. Most tests drive `cmd.exe` through the `Child` it
 * returns. `readUntil` collects output, which includes the child's standard error. `SleeperEnv`
 * tests run `selfPath()` as a program that prints one line and then stays alive. `sleeperPid`
 * takes a nonzero process id from that line.
 */
#include "control/process_windows.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "control/process.h"
#include "control/testing_windows.h"
#include "gtest/gtest.h"

namespace tovc::control {
namespace {

// Reads until `want` has appeared in the output or the output ends.
std::string readUntil(Child& c, const std::string& want) {
  std::string got;
  std::vector<char> buf(8192);
  // A failed `Read` or one that returns 0 bytes ends the loop, so a `want` that never appears
  // reads to the end of the output. The result may run past `want` by the rest of the last chunk.
  while (got.find(want) == std::string::npos) {
    auto n = c.Read(buf);
    if (!n || *n == 0) break;
    got.append(buf.data(), *n);
  }
  return got;
}

// Backslashes are doubled only before a quote or the closing quote. For example, `a\\"b` becomes
// the quoted `a`, four backslashes, an escaped quote and `b`. Arguments without spaces or quotes,
// including paths, stay bare, and an empty argument becomes `""`.
TEST(QuoteArg, ReadsBackAsTheCRuntimeParsesIt) {
  struct Case {
    std::wstring in, want;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"with space", L"\"with space\""},
      {L"C:\\Program Files\\a.exe", L"\"C:\\Program Files\\a.exe\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"dir\\ ends\\", L"\"dir\\ ends\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"C:\\no\\quote\\needed", L"C:\\no\\quote\\needed"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArg(c.in), c.want) << Narrow(c.in);
}

// Only the argument with a space is quoted.
TEST(CommandLine, JoinsProgramAndArguments) {
  EXPECT_EQ(CommandLine({"shutdown.exe", {"/r", "/t", "5", "/c", "a comment"}}),
            L"shutdown.exe /r /t 5 /c \"a comment\"");
}

TEST(Spawn, ShellReadsCommandsAndReportsItsExitCode) {
  auto c = Spawn({SystemProgram("cmd.exe"), {"/Q"}});
  ASSERT_TRUE(c) << c.error().Text();
  Child& child = **c;
  EXPECT_GT(child.Pid(), 0);
  // Wine's cmd takes one line per write.
  ASSERT_TRUE(child.Write("echo hello from the pipe\r\n"));
  EXPECT_NE(readUntil(child, "hello from the pipe\r\n").find("hello from the pipe\r\n"), std::string::npos);
  ASSERT_TRUE(child.Write("echo to stderr 1>&2\r\n"));
  // The text written to standard error comes back through the same `Read` as standard output.
  EXPECT_NE(readUntil(child, "to stderr").find("to stderr"), std::string::npos);
  ASSERT_TRUE(child.Write("exit 3\r\n"));
  EXPECT_EQ(child.Wait(), 3);
  // After the exit, a marker that never appears makes `readUntil` drain until `Read` reports the
  // end.
  child.StopReading();
  readUntil(child, "\x01never");  // drains and ends
  EXPECT_FALSE(child.Write("echo late\r\n"));
}

TEST(Spawn, ClosingStandardInputEndsTheShell) {
  auto c = Spawn({SystemProgram("cmd.exe"), {"/Q"}});
  ASSERT_TRUE(c) << c.error().Text();
  (*c)->CloseStdin();
  (*c)->CloseStdin();
  // `CloseStdin` is called twice to show that a repeat is harmless. Writes fail afterwards, and
  // `cmd` sees its input end and exits with 0.
  EXPECT_FALSE((*c)->Write("x\r\n"));
  EXPECT_EQ((*c)->Wait(), 0);
}

// A program that never reads holds its input pipe open: a write waits once
// the pipe is full, and closing the input must end that write, not wait on it.
TEST_F(SleeperEnv, ClosingStandardInputEndsAWriteThatWaitsOnAFullPipe) {
  auto c = Spawn({selfPath(), {}});
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_NE(sleeperPid(readUntil(**c, "\n")), 0u);
  std::promise<base::Status> wrote;
  auto written = wrote.get_future();
  // 4 << 20 is 4,194,304 bytes, far more than the pipe holds, so this `Write` blocks on the
  // sleeper, which never reads.
  std::jthread writer([&] { wrote.set_value((*c)->Write(std::string(4 << 20, 'x'))); });
  EXPECT_EQ(written.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  // The close runs on its own thread so that a close that hangs shows up as a timeout instead of
  // hanging the test.
  auto closed = std::async(std::launch::async, [&] { (*c)->CloseStdin(); });
  bool closedInTime = closed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  bool writeEnded = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  (*c)->KillTree();  // also frees a close that hangs
  EXPECT_TRUE(closedInTime);
  ASSERT_TRUE(writeEnded);
  // The write that was cut off reports failure.
  EXPECT_FALSE(written.get());
  EXPECT_FALSE((*c)->Write("x"));
  EXPECT_NE((*c)->Wait(), 0);
}

TEST(Spawn, MissingProgramGivesTheSystemError) {
  const std::string missing = SystemProgram("no-such-program-here.exe");
  auto c = Spawn({missing, {}});
  ASSERT_FALSE(c);
  // The error text is the path, the failing call and the system error code in eight hex digits.
  EXPECT_EQ(c.error().Text(), missing + ": CreateProcessW failed: 0x00000002");
  // A bare name is never searched for, not even when the program exists.
  auto bare = Spawn({"cmd.exe", {}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().Text(), "cmd.exe: not a full path");
}

TEST_F(SleeperEnv, KillTreeEndsTheShellAndWhatItStarted) {
  // `cmd /c` starts the sleeper as a grandchild, so killing `cmd` alone would leave the sleeper
  // running.
  auto c = Spawn({SystemProgram("cmd.exe"), {"/c", selfPath()}});
  ASSERT_TRUE(c) << c.error().Text();
  std::string out = readUntil(**c, "\n");
  DWORD grandchild = sleeperPid(out);
  ASSERT_NE(grandchild, 0u) << out;
  (*c)->CloseStdin();
  (*c)->KillTree();
  (*c)->KillTree();
  // `Wait` and then `StopReading` run on a second thread, so that the `readUntil` below ends once
  // the killed shell is reaped.
  std::jthread waiter([&] {
    (*c)->Wait();
    (*c)->StopReading();
  });
  readUntil(**c, "\x01never");
  waiter.join();
  EXPECT_TRUE(processEnds(grandchild));
}

TEST_F(SleeperEnv, StopReadingEndsReadsWhileALeftOverProgramHoldsThePipe) {
  auto c = Spawn({selfPath(), {}});
  ASSERT_TRUE(c) << c.error().Text();
  readUntil(**c, "\n");
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (*c)->StopReading();
  });
  std::vector<char> buf(64);
  // The sleeper still holds the output pipe, so this `Read` blocks until `StopReading` from the
  // other thread makes it return 0 bytes with success.
  auto n = (*c)->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  (*c)->KillTree();
  EXPECT_NE((*c)->Wait(), 0);
}

TEST(RunHidden, CollectsStandardOutputOnly) {
  auto r =
      RunHidden(base::Background(), {SystemProgram("cmd.exe"), {"/c", "echo out& echo err 1>&2& exit 7"}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exitCode, 7);
  // Standard error is left out. `echo out&` has no space before `&`, so the output is exactly
  // `out` and a line end.
  EXPECT_EQ(r->out, "out\r\n");
  // `Hidden` is false for a nonzero exit code and true for 0.
  EXPECT_FALSE(Hidden(base::Background(), {SystemProgram("cmd.exe"), {"/c", "exit 7"}}));
  EXPECT_TRUE(Hidden(base::Background(), {SystemProgram("cmd.exe"), {"/c", "exit 0"}}));
}

TEST_F(SleeperEnv, RunHiddenEndsTheProgramWithItsContext) {
  // The sleeper outlives the 300 ms deadline, so `RunHidden` ends it and fails with the deadline
  // error.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(300));
  auto r = RunHidden(ctx, {selfPath(), {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrDeadlineExceeded)) << r.error().Text();
}

TEST(DefaultShell, IsHiddenPowerShellReadingStandardInput) {
  auto cmd = DefaultShell(base::Background());
  ASSERT_TRUE(cmd);  // Wine has a powershell.exe stand-in
  EXPECT_EQ(cmd->Path, SystemProgram("WindowsPowerShell\\v1.0\\powershell.exe"));
  // The last two arguments, `-Command -`, make PowerShell read its commands from standard input.
  EXPECT_EQ(cmd->Args, (std::vector<std::string>{"-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass",
                                                 "-Command", "-"}));
}

}  // namespace
}  // namespace tovc::control
