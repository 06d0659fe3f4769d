#include "rtc/console_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tovc::rtc::testing {
namespace {

using namespace std::chrono_literals;

bool writeAll(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ConsolePeer::ConsolePeer(CandidateFn onCandidate) : onCandidate_(std::move(onCandidate)) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  std::string script = std::string(TOVC_CONSOLE_DIR) + "/peer.js";
  char* argv[] = {const_cast<char*>("node"), script.data(), nullptr};
  if (posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  int out = fromChild[0];
  reader_ = std::jthread([this, out] { readLoop(out); });
}

ConsolePeer::~ConsolePeer() {
  if (in_ >= 0) close(in_);  // the script closes the browser and exits
  if (pid_ > 0) {
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 100 && !exited; ++i) {
      exited = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!exited) std::this_thread::sleep_for(100ms);
    }
    if (!exited) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // The reader ends at end of file, once the child is gone.
}

void ConsolePeer::readLoop(int fd) {
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
      auto msg = base::ParseObject(std::string_view(buf).substr(0, nl));
      buf.erase(0, nl + 1);
      if (msg) handle(std::move(*msg));
    }
  }
  close(fd);
  events_.Close();
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

void ConsolePeer::handle(base::Json msg) {
  std::string t = msg.value("t", "");
  if (t == "candidate") {
    if (onCandidate_) onCandidate_(msg["candidate"]);
  } else if (t == "result" || t == "answer") {
    int id = t == "answer" ? 0 : msg.value("id", -1);
    std::lock_guard lock(mu_);
    results_[id] = std::move(msg);
    cv_.notify_all();
  } else {
    events_.TryPush(std::move(msg));
  }
}

bool ConsolePeer::Ready(std::chrono::seconds timeout) {
  if (pid_ <= 0) return false;
  auto ev = WaitEvent(
      [](const base::Json& e) { return e.value("t", "") == "ready" || e.value("t", "") == "fatal"; },
      timeout);
  return ev && ev->value("t", "") == "ready";
}

void ConsolePeer::Post(const base::Json& msg) {
  std::lock_guard lock(writeMu_);
  writeAll(in_, base::Dump(msg) + "\n");
}

base::Result<std::string> ConsolePeer::Answer(const std::string& offer, const std::string& video) {
  base::Json msg{{"t", "offer"}, {"sdp", offer}};
  if (!video.empty()) msg["video"] = video;
  Post(msg);
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, 30s, [&] { return results_.count(0) || events_.Closed(); }) || !results_.count(0)) {
    return base::Fail("no answer from the page");
  }
  base::Json r = std::move(results_[0]);
  results_.erase(0);
  return r.value("sdp", "");
}

base::Result<base::Json> ConsolePeer::Call(const std::string& fn, base::Json args) {
  int id;
  {
    std::lock_guard lock(mu_);
    id = nextID_++;
  }
  Post({{"t", "call"}, {"id", id}, {"fn", fn}, {"args", std::move(args)}});
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, 120s, [&] { return results_.count(id) || events_.Closed(); }) ||
      !results_.count(id)) {
    return base::Fail("no result for " + fn);
  }
  base::Json r = std::move(results_[id]);
  results_.erase(id);
  if (r.contains("error")) return base::Fail(fn + ": " + r.value("error", ""));
  return r["value"];
}

base::Result<base::Json> ConsolePeer::WaitEvent(const std::function<bool(const base::Json&)>& pred,
                                                std::chrono::seconds timeout) {
  auto until = base::Clock::now() + timeout;
  for (;;) {
    auto ev = events_.Pop(base::Background(), until);
    if (!ev) return base::Fail(ev.error());
    if (pred(*ev)) return ev;
  }
}

}  // namespace tovc::rtc::testing
