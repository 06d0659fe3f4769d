#include "control/term.h"

#include <set>
#include <vector>

#include "base/utf.h"
#include "control/control.h"
#include "control/msg.h"

namespace tovc::control {

namespace {

using base::Json;

constexpr auto kToolTimeout = std::chrono::seconds(30);
constexpr auto kPausePoll = std::chrono::milliseconds(100);
constexpr std::size_t kShortNameChars = 60;
constexpr std::int64_t kLastProtectedPID = 4;
const std::set<std::string, std::less<>> kToolOps = {"kill", "sysinfo", "processes"};
const char* const kToolBusy = "that tool is still busy with an earlier request";

const char* const kLineRefused =
    "The command window is still busy with earlier input, so this line wasn't sent. Wait for it to "
    "finish, or close the window.\n";

}  // namespace

std::string shortName(std::string_view name) {
  std::string clean = cleanChat(name);
  std::string out;
  std::size_t i = 0, n = 0;
  while (i < clean.size() && n < kShortNameChars) {
    base::AppendUTF8(out, base::DecodeUTF8(clean, i));
    ++n;
  }
  return out.empty() ? "unknown" : out;
}

void Handler::handleTerm(std::span<const std::uint8_t> data) {
  if (!has("terminal") || !d_.Shell) return drop("terminal");
  auto m = decodeTerm(data);
  if (!m) return drop("bad terminal message");
  std::shared_ptr<Terminal> term;
  std::vector<std::shared_ptr<Terminal>> ended;
  {
    std::lock_guard lock(mu_);
    term = term_;
    ended.swap(endedTerms_);
  }
  ended.clear();  // joins shells that have ended
  if (m->T == "open") {
    if (!term) openTerminal();
  } else if (m->T == "in") {
    if (!term) return;
    std::string line = m->Data.substr(0, kMaxCommandLine);
    // Only lines that reach the shell are recorded as commands.
    if (auto st = term->Write(line); !st) {
      if (st.error().Is(ErrShellBusy)) sendOn("term", {{"t", "out"}, {"data", kLineRefused}});
      return;
    }
    audit("command", {{"cmd", line}});
  } else if (m->T == "close") {
    if (term) term->Close();
  } else {
    drop("unknown terminal message");
  }
}

void Handler::openTerminal() {
  base::Result<std::shared_ptr<Terminal>> t;
  {
    // Held while starting so that the exit callback can't run before term_ is set.
    std::lock_guard lock(mu_);
    t = startTerminal(
        ctx_, d_.Shell, [this](std::string_view data) { termOutput(data); },
        [this](int code) { termExited(code); });
    if (t) term_ = *t;
  }
  if (!t) {
    sendOn("term", {{"t", "out"}, {"data", "Couldn't start a command window: " + t.error().Text() + "\n"}});
    return;
  }
  audit("terminal_opened", Json::object());
  activity(d_.TechName + " opened a command window. Every command is logged.");
}

void Handler::termOutput(std::string_view data) {
  // Held back, not dropped, while sharing is paused.
  while (paused() && !ctx_->Done()) base::SleepFor(ctx_, kPausePoll);
  sendOn("term", {{"t", "out"}, {"data", base::ValidUTF8(data)}});
}

void Handler::termExited(int code) {
  {
    // Cleared before the console hears of the end, so that an "open" sent
    // right after the exit message starts a new window. The ended terminal
    // is kept until a thread other than its own waiter can join it.
    std::lock_guard lock(mu_);
    if (term_) endedTerms_.push_back(std::move(term_));
  }
  sendOn("term", {{"t", "exit"}, {"code", code}});
}

void Handler::tool(const CtlMsg& m) {
  if (!has("terminal") || !d_.Tools) return drop("terminal");
  if (!kToolOps.contains(m.Op)) {
    audit("tool", {{"op", m.Op}});
    return SendCtl({{"t", "tool.result"}, {"op", m.Op}, {"seq", m.Seq}, {"error", "unknown tool"}});
  }
  // Each tool runs once at a time: a console repeating a request can't pile
  // up threads waiting on PowerShell.
  std::string job = "tool " + m.Op;
  if (!claim(job)) {
    return SendCtl({{"t", "tool.result"}, {"op", m.Op}, {"seq", m.Seq}, {"error", kToolBusy}});
  }
  tasks_.Go([this, job, op = m.Op, seq = m.Seq, pid = m.PID, name = m.Name] {
    Json result = runTool(op, seq, pid, name);
    release(job);
    SendCtl(result);
  });
}

Json Handler::runTool(const std::string& op, std::int64_t seq, std::int64_t pid, const std::string& name) {
  auto [ctx, cancel] = base::WithTimeout(ctx_, kToolTimeout);
  Json result{{"t", "tool.result"}, {"op", op}, {"seq", seq}};
  std::optional<base::Error> err;
  Json data;
  if (op == "kill") {
    if (pid <= kLastProtectedPID) {
      err = base::Error::New("that process can't be ended");
    } else if (auto st = d_.Tools->Kill(ctx, pid); !st) {
      err = st.error();
    } else {
      audit("process_ended", {{"pid", pid}, {"name", name}});
      activity(d_.TechName + " ended a program (" + shortName(name) + ").");
    }
  } else {
    if (op == "sysinfo") {
      auto r = d_.Tools->SysInfo(ctx);
      r ? void(data = std::move(*r)) : void(err = r.error());
    } else {
      auto r = d_.Tools->Processes(ctx);
      r ? void(data = *r) : void(err = r.error());
    }
    audit("tool", {{"op", op}});
  }
  cancel();
  if (err) {
    result["error"] = err->Text();
    return result;
  }
  result["data"] = data;
  // A long process list is cut to what one message carries.
  result = fitList(std::move(result), "data");
  if (base::Dump(result).size() > kMaxChannelMessage) {
    result.erase("data");
    result["error"] = "the result was too big to send";
  }
  return result;
}

void Handler::reboot(const std::string& mode) {
  if (mode != "normal" && mode != "safe" && mode != "exit_safe") return drop("reboot mode");
  const std::string perm = mode == "normal" ? "control" : "elevate";
  if (!has(perm) || !d_.Power) {
    drop("reboot");
    SendCtl({{"t", "notice"}, {"text", "Restarting needs the customer's permission (" + perm + ")."}});
    return;
  }
  // One restart question at a time; repeats get the session's own answer.
  if (!claim("reboot")) {
    SendCtl({{"t", "notice"}, {"text", "Restart didn't happen: already restarting"}});
    return;
  }
  tasks_.Go([this, mode] {
    auto st = d_.Power->Reboot(ctx_, mode);
    release("reboot");
    if (!st) SendCtl({{"t", "notice"}, {"text", "Restart didn't happen: " + st.error().Text()}});
  });
}

bool Handler::claim(const std::string& job) {
  std::lock_guard lock(mu_);
  return running_.insert(job).second;
}

void Handler::release(const std::string& job) {
  std::lock_guard lock(mu_);
  running_.erase(job);
}

}  // namespace tovc::control
