/*
 * Tests the handler's command window, tool and restart paths, plus `shortName` and the native
 * Linux tools. `TermFixture` builds `Deps` with a fake permission set, a UI that records into
 * `Recorder`, the real `DefaultShell` and `FakeTools`. `Term` and `Ctl` send JSON on the "term"
 * and "ctl" channels. `Output` and `WaitOutput` poll what was recorded. `waitWhile`, `FakeTools`
 * and `HeldPower` let a test hold a tool or restart busy and then release it. `/proc` is read to
 * count threads and to check whether a process still runs.
 */
#include "control/term.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "control/control.h"
#include "control/msg.h"
#include "control/testing.h"

namespace tovc::control {
namespace {

using base::Json;
using testing::Bytes;
using testing::FakePerms;
using testing::FakeUI;
using testing::Recorder;

// Waits while `held` is set, like a tool or question that takes its time.
void waitWhile(const std::atomic<bool>& held, const base::Ctx& ctx) {
  while (held && !ctx->Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// `Kill` only counts calls and succeeds. `Processes` and `SysInfo` block while `held` is set,
// until their context ends, and `SysInfo` always fails with "no data".
class FakeTools : public Tools {
 public:
  std::atomic<bool> held{false};
  std::atomic<int> kills{0};
  base::Status Kill(const base::Ctx&, std::int64_t) override {
    ++kills;
    return {};
  }
  std::atomic<int> many{0};  // a list of this many long-titled processes instead
  base::Result<std::vector<Process>> Processes(const base::Ctx& ctx) override {
    waitWhile(held, ctx);
    // `ToolResultsAndAudits` shows that the empty fifth field doesn't appear in the result JSON.
    if (many == 0) return std::vector<Process>{{7, "app", 12.5, 1.2, "", true}};
    std::vector<Process> out;
    // With `many` set, the list holds processes with 200-character titles and pids 0 to `many -
    // 1`, which is enough to overflow one channel message.
    for (int i = 0; i < many; ++i) out.push_back({i, "app.exe", 1.5, 0.1, std::string(200, 't'), true});
    return out;
  }
  base::Result<Json> SysInfo(const base::Ctx& ctx) override {
    waitWhile(held, ctx);
    return base::Fail("no data");
  }
};

// A restart whose question stays on the customer's screen while `held`.
class HeldPower : public Power {
 public:
  // `held` starts true, so each `Reboot` blocks until the test clears it. It then always fails,
  // which makes the handler send a notice.
  std::atomic<bool> held{true};
  std::atomic<int> calls{0};
  base::Status Reboot(const base::Ctx& ctx, const std::string&) override {
    ++calls;
    waitWhile(held, ctx);
    return base::Fail("the customer chose not to restart");
  }
};

std::int64_t threadCount() {
  // `/proc/self/task` holds one entry per thread of this process.
  auto it = std::filesystem::directory_iterator("/proc/self/task");
  return std::distance(begin(it), end(it));
}

// Alive and not a zombie waiting for its new parent to reap it.
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The name in parentheses may itself contain `)`, so the last one is searched for. The state
  // letter is two characters after it. A missing file gives an empty line and so `false`.
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

struct TermFixture : ::testing::Test {
  Recorder rec;
  std::atomic<bool> isPaused{false};
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  Deps deps;
  std::unique_ptr<Handler> h;

  TermFixture() {
    // Only "terminal" is granted, so "control" and "elevate" requests are refused unless a test
    // swaps `Perms`.
    deps.Perms = std::make_shared<FakePerms>(std::set<std::string>{"terminal"});
    deps.UI = std::make_shared<FakeUI>(rec);
    deps.Shell = DefaultShell;
    deps.Tools = tools;
    deps.TechName = "Sam";
    deps.Paused = [this] { return isPaused.load(); };
    rec.Attach(deps);
  }
  // The handler is built on first use, so a test can change `deps` first. Resetting `h` applies
  // changed deps.
  Handler& H() {
    if (!h) h = New(deps);
    return *h;
  }
  void Term(const Json& j) { H().Handle("term", Bytes(j.dump()), true); }
  void Ctl(const Json& j) { H().Handle("ctl", Bytes(j.dump()), true); }
  // All "out" data so far.
  std::string Output() {
    std::string out;
    for (const auto& j : rec.JSON("term")) {
      if (j["t"] == "out") out += j["data"].get<std::string>();
    }
    return out;
  }
  // Up to 200 polls 25 ms apart, about five seconds.
  bool WaitOutput(const std::string& want) {
    for (int i = 0; i < 200; ++i) {
      if (Output().find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
};

TEST_F(TermFixture, ShellRunsCommandsAndExitEndsIt) {
  Term({{"t", "open"}});
  Term({{"t", "open"}});  // already open: ignored
  Term({{"t", "in"}, {"data", "echo hello; echo oops >&2"}});
  // Standard error reaches the console through the same "out" messages, in the order it was
  // printed.
  EXPECT_TRUE(WaitOutput("hello\noops\n")) << Output();
  Term({{"t", "in"}, {"data", "exit"}});
  EXPECT_EQ(rec.WaitFor("term", "exit"), (Json{{"t", "exit"}, {"code", 0}}));
  EXPECT_EQ(rec.activity.at(0), "Sam opened a command window. Every command is logged.");
  auto audits = rec.AuditNames();
  // The second "open" found a window already open and recorded nothing.
  EXPECT_EQ(audits, (std::vector<std::string>{"terminal_opened", "command", "command"}));
  // A new window after the end.
  rec.sent.clear();
  Term({{"t", "open"}});
  Term({{"t", "in"}, {"data", "exit 3"}});
  EXPECT_EQ(rec.WaitFor("term", "exit")["code"], 3);
}

TEST_F(TermFixture, CommandLinesAreCutAt8192Bytes) {
  // Without a window, "in" returns before anything is audited.
  Term({{"t", "in"}, {"data", "echo nobody"}});  // no window: nothing
  EXPECT_TRUE(rec.audits.empty());
  Term({{"t", "open"}});
  // "echo " plus 9995 characters is 10,000 bytes, cut to 8192. That leaves 8187 x's to print.
  // `audits.at(1)` follows "terminal_opened".
  Term({{"t", "in"}, {"data", "echo " + std::string(9995, 'x')}});
  EXPECT_EQ(rec.audits.at(1).second["cmd"].get<std::string>().size(), 8192u);
  EXPECT_TRUE(WaitOutput("\n"));
  EXPECT_EQ(Output(), std::string(8187, 'x') + "\n");
}

TEST_F(TermFixture, CloseEndsTheWholeProcessGroup) {
  Term({{"t", "open"}});
  Term({{"t", "in"}, {"data", "sleep 300 & echo $!"}});
  ASSERT_TRUE(WaitOutput("\n"));
  // `$!` prints the pid of the background `sleep`.
  pid_t sleeper = std::stoi(Output());
  EXPECT_TRUE(running(sleeper));
  Term({{"t", "close"}});
  // The shell may see the end of its input before the kill reaches it.
  EXPECT_FALSE(rec.WaitFor("term", "exit").is_null());
  // SIGKILL was sent before the exit message; its delivery takes a moment.
  for (int i = 0; i < 100 && running(sleeper); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running(sleeper));
}

TEST_F(TermFixture, OutputHeldDuringAPauseArrivesAfterItInOrder) {
  Term({{"t", "open"}});
  Term({{"t", "in"}, {"data", "echo one"}});
  ASSERT_TRUE(WaitOutput("one\n"));
  // The command prints after the pause has begun.
  Term({{"t", "in"}, {"data", "sleep 0.3; for i in 1 2 3 4 5; do echo line$i; done"}});
  isPaused = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(Output(), "one\n");
  isPaused = false;
  EXPECT_TRUE(WaitOutput("line5\n"));
  // `termOutput` waits on the reader thread during the pause, so nothing is lost and the order is
  // kept.
  EXPECT_EQ(Output(), "one\nline1\nline2\nline3\nline4\nline5\n");
}

TEST_F(TermFixture, RefusalsAndAFailedStart) {
  // Each of these three messages counts as a drop. After that, a shell factory that finds no shell
  // yields the start-failure text, and a missing "terminal" permission drops "open".
  Term({{"t", "resize"}});
  H().Handle("term", Bytes("{\"t\":\"in\",\"data\":5}"), true);
  H().Handle("term", Bytes("{\"t\":\"in\",\"data\":\"" + std::string(16400, 'a') + "\"}"), true);
  EXPECT_EQ(H().Dropped(), 3);
  deps.Shell = [](const base::Ctx&) { return std::optional<ShellCommand>(); };
  h.reset();
  Term({{"t", "open"}});
  EXPECT_EQ(rec.JSON("term").back(),
            (Json{{"t", "out"}, {"data", "Couldn't start a command window: no shell on this computer\n"}}));
  deps.Perms = std::make_shared<FakePerms>(std::set<std::string>{});
  h.reset();
  Term({{"t", "open"}});
  EXPECT_EQ(H().Dropped(), 1);
}

TEST_F(TermFixture, CloseOfTheHandlerEndsTheShell) {
  Term({{"t", "open"}});
  Term({{"t", "in"}, {"data", "echo ready"}});
  ASSERT_TRUE(WaitOutput("ready"));
  // Closing the handler ends the shell, and the exit message still follows.
  H().Close();
  EXPECT_FALSE(rec.WaitFor("term", "exit").is_null());
}

TEST_F(TermFixture, AShellThatDoesNotReadRefusesInputInsteadOfBlocking) {
  Term({{"t", "open"}});
  // `$$` is the shell's own pid. The shell then stops reading its input for ten minutes.
  Term({{"t", "in"}, {"data", "echo $$; sleep 600"}});
  ASSERT_TRUE(WaitOutput("\n"));
  pid_t shell = std::stoi(Output());
  // Far more than the shell's input pipe holds; each call returns at once.
  for (int i = 0; i < 40; ++i) Term({{"t", "in"}, {"data", std::string(8192, 'x')}});
  EXPECT_TRUE(WaitOutput("The command window is still busy with earlier input, so this line wasn't sent."));
  auto audits = rec.AuditNames();
  std::size_t commands = std::count(audits.begin(), audits.end(), "command");
  EXPECT_GT(commands, 1u);
  EXPECT_LT(commands, 41u);  // refused lines aren't recorded as commands
  Ctl({{"t", "tool"}, {"op", "processes"}, {"seq", 1}});
  EXPECT_FALSE(rec.WaitFor("ctl", "tool.result").is_null());  // other channels still served
  H().Close();
  // `Close` kills the shell even though it never read its input.
  EXPECT_FALSE(running(shell));
}

TEST_F(TermFixture, AProcessListTooLongForOneMessageIsCut) {
  // 5000 entries with 200-character titles exceed `kMaxChannelMessage`, so `fitList` cuts the
  // list.
  tools->many = 5000;
  Ctl({{"t", "tool"}, {"op", "processes"}, {"seq", 1}});
  EXPECT_FALSE(rec.WaitFor("ctl", "tool.result").is_null());
  std::string raw;
  {
    std::lock_guard lock(rec.mu);
    // The tool result is the only message sent in this test.
    raw = rec.sent.at(0).data;
  }
  EXPECT_LE(raw.size(), kMaxChannelMessage);
  Json r = *base::ParseObject(raw);
  EXPECT_EQ(r["truncated"], true);
  ASSERT_GT(r["data"].size(), 100u);
  EXPECT_EQ(r["data"][0]["pid"], 0);
  // The kept entries are a prefix of the list: pids 0 up to `size - 1`.
  EXPECT_EQ(r["data"].back()["pid"], r["data"].size() - 1);
}

TEST_F(TermFixture, ToolResultsAndAudits) {
  // pid 4 is at or below `kLastProtectedPID`, so it is refused before `Tools->Kill` runs.
  Ctl({{"t", "tool"}, {"op", "kill"}, {"pid", 4}, {"seq", 1}});
  EXPECT_EQ(
      rec.WaitFor("ctl", "tool.result"),
      (Json{{"t", "tool.result"}, {"op", "kill"}, {"seq", 1}, {"error", "that process can't be ended"}}));
  EXPECT_EQ(tools->kills, 0);
  rec.sent.clear();
  // A successful kill sets no data, hence `null`. The 100-character name is kept whole in the
  // audit but cut to 60 characters in the activity line.
  Ctl({{"t", "tool"}, {"op", "kill"}, {"pid", 5}, {"seq", 2}, {"name", std::string(100, 'n')}});
  EXPECT_EQ(rec.WaitFor("ctl", "tool.result"),
            (Json{{"t", "tool.result"}, {"op", "kill"}, {"seq", 2}, {"data", nullptr}}));
  rec.sent.clear();
  Ctl({{"t", "tool"}, {"op", "foo"}, {"seq", 3}});
  EXPECT_EQ(rec.WaitFor("ctl", "tool.result")["error"], "unknown tool");
  rec.sent.clear();
  Ctl({{"t", "tool"}, {"op", "processes"}, {"seq", 4}});
  EXPECT_EQ(rec.WaitFor("ctl", "tool.result")["data"],
            (Json{{{"pid", 7}, {"name", "app"}, {"memMB", 12.5}, {"cpuS", 1.2}, {"user", true}}}));
  rec.sent.clear();
  Ctl({{"t", "tool"}, {"op", "sysinfo"}, {"seq", 5}});
  EXPECT_EQ(rec.WaitFor("ctl", "tool.result")["error"], "no data");
  // `Close` joins the tool threads, so the counts below are final.
  H().Close();
  EXPECT_EQ(tools->kills, 1);
  EXPECT_EQ(rec.activity.at(0), "Sam ended a program (" + std::string(60, 'n') + ").");
  // The refused kill of pid 4 is not audited. The failed `sysinfo` still is.
  std::vector<std::pair<std::string, Json>> want = {
      {"process_ended", {{"pid", 5}, {"name", std::string(100, 'n')}}},
      {"tool", {{"op", "foo"}}},
      {"tool", {{"op", "processes"}}},
      {"tool", {{"op", "sysinfo"}}},
  };
  EXPECT_EQ(rec.audits, want);
}

// A console may repeat requests without waiting for their answers: each kind
// runs once at a time, repeats are answered at once, and nothing piles up.
TEST_F(TermFixture, RepeatedToolAndRestartRequestsRunOneOfEachKindAtATime) {
  // The first "processes" request and the first restart each hold one task thread. Every repeat
  // fails `claim` and is answered at once, so at most two threads are added. Threads are sampled
  // every 250 rounds.
  auto power = std::make_shared<HeldPower>();
  deps.Power = power;
  deps.Perms = std::make_shared<FakePerms>(std::set<std::string>{"terminal", "control"});
  tools->held = true;
  H();
  const std::int64_t before = threadCount();
  std::int64_t most = before;
  constexpr int kRepeats = 3000;
  for (int i = 0; i < kRepeats; ++i) {
    Ctl({{"t", "tool"}, {"op", "processes"}, {"seq", i}});
    Ctl({{"t", "reboot"}, {"mode", "normal"}});
    if (i % 250 == 0) most = std::max(most, threadCount());
  }
  EXPECT_LE(most, before + 2);
  // Other messages are still served, other tools still run alongside.
  Ctl({{"t", "hello"}});
  EXPECT_FALSE(rec.WaitFor("ctl", "info").is_null());
  // `kill` is a different job from the held "processes", so it runs alongside.
  Ctl({{"t", "tool"}, {"op", "kill"}, {"pid", 9}, {"seq", -1}});
  ASSERT_TRUE(testing::Eventually([&] { return tools->kills == 1; }));
  EXPECT_EQ(power->calls, 1);

  auto count = [&](const Json& want) {
    auto all = rec.JSON("ctl");
    return std::count(all.begin(), all.end(), want);
  };
  // seq 0 is the one running, so seq 1 and the last seq each get exactly one busy reply.
  for (int seq : {1, kRepeats - 1}) {
    EXPECT_EQ(count({{"t", "tool.result"},
                     {"op", "processes"},
                     {"seq", seq},
                     {"error", "that tool is still busy with an earlier request"}}),
              1)
        << seq;
  }
  // Of the 3000 restart requests, only the first runs, and the other 2999 get the busy notice.
  EXPECT_EQ(count({{"t", "notice"}, {"text", "Restart didn't happen: already restarting"}}), kRepeats - 1);

  // Once released, the held restart fails with `HeldPower`'s reason, and seq 0 returns its data.
  tools->held = false;
  power->held = false;
  ASSERT_TRUE(testing::Eventually([&] {
    return count({{"t", "notice"}, {"text", "Restart didn't happen: the customer chose not to restart"}}) ==
           1;
  }));
  ASSERT_TRUE(testing::Eventually([&] {
    auto all = rec.JSON("ctl");
    return std::any_of(all.begin(), all.end(), [](const Json& j) {
      return j["t"] == "tool.result" && j["seq"] == 0 && j.contains("data");
    });
  }));
  // Once answered, the same kind runs again.
  Ctl({{"t", "reboot"}, {"mode", "normal"}});
  EXPECT_TRUE(testing::Eventually([&] { return power->calls == 2; }));
  H().Close();
  // `Close` joins every task, so no thread started here is left.
  EXPECT_LE(threadCount(), before);
}

TEST(ShortName, Table) {
  EXPECT_EQ(shortName(""), "unknown");
  // Control characters are cleaned away, and an empty result becomes "unknown".
  EXPECT_EQ(shortName("\r\x07"), "unknown");
  EXPECT_EQ(shortName("notepad.exe"), "notepad.exe");
  EXPECT_EQ(shortName(std::string(100, 'x')), std::string(60, 'x'));
}

// The native process list is sorted by memory, largest first, and includes this test process.
TEST(LinuxTools, ProcessesFromProc) {
  auto tools = NativeTools();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto list = tools->Processes(ctx);
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->empty());
  bool self = false;
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) {
      EXPECT_GE((*list)[i - 1].MemMB, (*list)[i].MemMB);
    }
    if ((*list)[i].PID == ::getpid()) {
      self = true;
      EXPECT_EQ((*list)[i].Name, "control_term_te");  // the kernel keeps 15 characters
      EXPECT_GT((*list)[i].MemMB, 0);
    }
  }
  EXPECT_TRUE(self);
}

TEST(LinuxTools, SysInfoHasTheKeysLinuxKnows) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto info = NativeTools()->SysInfo(ctx);
  ASSERT_TRUE(info);
  for (const char* key :
       {"computer", "os", "build", "cpu", "cores", "ramGB", "freeRamGB", "disks", "antivirus"}) {
    EXPECT_TRUE(info->contains(key)) << key;
  }
  EXPECT_GT((*info)["ramGB"].get<double>(), 0);
  EXPECT_GE((*info)["cores"].get<int>(), 1);
}

// The agent's own pid, pid 1 and a thread of the agent are all refused. A forked child that waits
// in `pause` is ended by a signal.
TEST(LinuxTools, KillEndsAProcessButNeverTheAgent) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto tools = NativeTools();
  EXPECT_EQ(tools->Kill(ctx, ::getpid()).error().Text(), "that process can't be ended");
  EXPECT_EQ(tools->Kill(ctx, 1).error().Text(), "that process can't be ended");
  // A thread of the agent is the agent too.
  std::atomic<pid_t> tid{0};
  std::atomic<bool> stop{false};
  std::jthread t([&] {
    tid = ::gettid();
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(tools->Kill(ctx, tid));
  stop = true;

  pid_t child = ::fork();
  // `_exit` keeps the child from running the parent's exit handlers if it is ever woken.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_TRUE(tools->Kill(ctx, child));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(tools->Kill(ctx, 0x7ffffff0));
}

}  // namespace
}  // namespace tovc::control
