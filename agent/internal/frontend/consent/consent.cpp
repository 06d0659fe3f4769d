/*
 * Builds the texts the customer reads before granting permissions, filters which permissions
 * connect-time consent may grant, and asks the question on a console. Message and PermQuestion
 * both take their wording from the Describe table, so a wording change there reaches every front
 * end. Terminal::Ask writes Message, reads one line through readLine and turns a yes into an
 * Answer that carries only the Allowed permissions. Between questions readLine keeps at most one
 * reader thread and one one-slot queue. A question whose context ended hands its still-blocked
 * reader to the next question.
 */
#include "frontend/consent/consent.h"

#include <algorithm>
#include <cctype>

namespace tovc::consent {

const std::map<std::string, std::string> Describe = {
    {"view", "See your screen"},
    {"control", "Use your mouse and keyboard"},
    {"clipboard", "Copy and paste between your PC and theirs"},
    {"chat", "Chat with you"},
    {"files", "Send files to you and copy files from your PC"},
    {"terminal", "Run commands and diagnostic tools (every command is logged)"},
    {"elevate", "Work as administrator (restart in Safe Mode, admin programs)"},
    {"record", "Record the session (kept for 90 days, then deleted)"},
};

const std::vector<std::string> ScreenPerms = {"view", "control", "clipboard", "chat", "files"};

std::string Message(const Request& r) {
  // An empty JobRef leaves out the parenthesised job part entirely.
  std::string job = r.JobRef.empty() ? "" : " (job " + r.JobRef + ")";
  std::string s;
  if (r.Resume) {
    s = "Reconnect to " + r.TechName + " from Tovrin" + job + "?\n\n";
    // Elevated only counts on a reconnect; a first-contact request with Elevated set shows no
    // administrator line.
    if (r.Elevated) s += "Mirra Connect is now running as administrator.\n\n";
  } else {
    s = r.TechName + " from Tovrin" + job + " is asking to connect to your computer.\n\n";
  }
  s += "If you allow it, they will be able to:\n";
  for (const auto& p : r.Perms) {
    // Names missing from Describe are skipped silently, so an unknown permission never shows as a
    // bullet.
    if (auto it = Describe.find(p); it != Describe.end()) s += "  \u2022 " + it->second + "\n";
  }
  s += "\nYou can end the session at any time with End session in the Mirra Connect window.\n\n";
  s += "Only allow this if you are talking to Tovrin right now. If someone else asked you to run this, "
       "click No.\n\n";
  s += "Allow Tovrin to connect?";
  return s;
}

std::string PermQuestion(const std::string& tech, const std::string& perm) {
  auto it = Describe.find(perm);
  // An unknown permission falls back to its own name. The first letter is then lowered to fit
  // mid-sentence, so "Other" reads "other". The empty() check guards an empty name.
  std::string desc = it != Describe.end() ? it->second : perm;
  if (!desc.empty()) desc[0] = char(std::tolower(static_cast<unsigned char>(desc[0])));
  std::string extra;
  if (perm == "record") {
    extra = "\n\nA red \"Recording\" label shows while it's on.";
  } else if (perm == "elevate") {
    extra =
        "\n\nWindows will then ask you to confirm. Mirra Connect restarts itself as administrator and asks "
        "you to reconnect.";
  }
  return tech + " from Tovrin is asking to: " + desc + "." + extra + "\n\nAllow this?";
}

std::vector<std::string> Allowed(const std::vector<std::string>& offered) {
  std::vector<std::string> out;
  for (const auto& p : offered) {
    // Output follows the order of `offered`, not of ScreenPerms, and duplicates in `offered` are
    // kept.
    if (std::find(ScreenPerms.begin(), ScreenPerms.end(), p) != ScreenPerms.end()) out.push_back(p);
  }
  return out;
}

namespace {

std::string trimLower(std::string s) {
  auto space = [](unsigned char c) { return std::isspace(c); };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
  // base() of the reverse iterator points just past the last non-space character, so everything
  // after it is erased.
  s.erase(std::find_if_not(s.rbegin(), s.rend(), space).base(), s.end());
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Terminal::~Terminal() {
  // An existing but empty queue means the reader is still blocked in getline, and joining would
  // hang this destructor. The reader's own copy of the shared_ptr keeps the queue alive after this
  // object is gone.
  if (line_ && line_->Size() == 0) {
    // Still waiting for input that may never come: it owns what it uses.
    reader_.detach();
    return;
  }
  // Otherwise the reader has already pushed its line or was never started, so joining returns
  // promptly.
  joinReader();
}

void Terminal::joinReader() {
  if (reader_.joinable()) reader_.join();
  // Dropping the queue makes the next readLine start a fresh reader, and it discards any line left
  // in it.
  line_.reset();
}

// Threads are joined, never detached while they may still exit: mingw's
// thread library can lose a new thread that starts while a detached one ends.
base::Result<std::string> Terminal::readLine(const base::Ctx& ctx) {
  // A line that came in while no question was showing answers nothing.
  if (line_ && line_->Size() > 0) joinReader();
  // A reader is started only when none is pending. A reader left blocked by an earlier timed-out
  // question is reused as it stands.
  if (!line_) {
    line_ = std::make_shared<base::Queue<std::string>>(1);
    // The lambda holds its own shared_ptr to the queue, so the queue outlives both readLine and
    // the Terminal while the thread is blocked.
    reader_ = std::thread([line = line_, &in = in_] {
      std::string s;
      std::getline(in, s);
      line->TryPush(std::move(s));
    });
  }
  // Blocks until a line arrives or ctx ends. On failure the reader and queue are kept for the next
  // question.
  auto got = line_->Pop(ctx);
  // After a line is taken, the reader has finished, so it is joined here rather than left for
  // later.
  if (got) joinReader();
  return got;
}

base::Result<Answer> Terminal::Ask(const base::Ctx& ctx, const Request& r) {
  out_ << "\n" << Message(r) << "\nType yes to allow, anything else to decline: " << std::flush;
  auto got = readLine(ctx);
  if (!got) return base::Fail(got.error());
  // Trimming and lowering make "  YES \n" count as "yes". Only exactly "yes" or "y" allow.
  std::string reply = trimLower(*got);
  if (reply == "yes" || reply == "y") return Answer{true, Allowed(r.Perms)};
  // Anything else declines with Allow false and no permissions, including an empty line or end of
  // input.
  return Answer{};
}

}  // namespace tovc::consent
