/*
 * Runs the console page script and talks to it in JSON lines. A reader thread splits the script's
 * output into objects and routes each by its "t" field: candidates go to the callback, call
 * results and the answer go into results_ keyed by id, and everything else goes into events_.
 * Answer and Call post a request, then wait on cv_ for their entry or for events_ to close, which
 * the reader does when the link ends.
 */
#include "rtc/console_peer.h"

namespace tovc::rtc::testing {

using namespace std::chrono_literals;

ConsolePeer::ConsolePeer(CandidateFn onCandidate) : onCandidate_(std::move(onCandidate)) {
  link_ = start(std::string(TOVC_CONSOLE_DIR) + "/peer.js");
  // The reader starts only when a link exists, as readLoop dereferences link_.
  if (link_) reader_ = std::jthread([this] { readLoop(); });
}

ConsolePeer::~ConsolePeer() {
  if (!link_) return;
  endInput(*link_);
  // The script closes the browser and exits; the reader then sees the end.
  {
    std::unique_lock lock(mu_);
    // Waits up to 15 s for readLoop to see the link end. After that, stop unblocks any read, so
    // the join cannot hang.
    cv_.wait_for(lock, 15s, [&] { return events_.Closed(); });
  }
  stop(*link_);
  reader_.join();
  link_.reset();
}

void ConsolePeer::readLoop() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    long n = read(*link_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    // Handles every complete line in the buffer; a partial line waits for the next read. Lines
    // that fail to parse are dropped.
    for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
      auto msg = base::ParseObject(std::string_view(buf).substr(0, nl));
      buf.erase(0, nl + 1);
      if (msg) handle(std::move(*msg));
    }
  }
  // A closed events_ tells Answer, Call, WaitEvent and the destructor that the page is gone. The
  // notify takes mu_ so that a waiter between its check and its wait cannot miss it.
  events_.Close();
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

void ConsolePeer::handle(base::Json msg) {
  std::string t = msg.value("t", "");
  if (t == "candidate") {
    if (onCandidate_) onCandidate_(msg["candidate"]);
  } else if (t == "result" || t == "answer") {
    // The answer has no id and is filed under 0, which Call never uses because nextID_ starts at
    // 1.
    int id = t == "answer" ? 0 : msg.value("id", -1);
    std::lock_guard lock(mu_);
    results_[id] = std::move(msg);
    cv_.notify_all();
  } else {
    events_.TryPush(std::move(msg));
  }
}

bool ConsolePeer::Ready(std::chrono::seconds timeout) {
  if (!link_) return false;
  auto ev = WaitEvent(
      [](const base::Json& e) { return e.value("t", "") == "ready" || e.value("t", "") == "fatal"; },
      timeout);
  return ev && ev->value("t", "") == "ready";
}

void ConsolePeer::Post(const base::Json& msg) {
  std::lock_guard lock(writeMu_);
  if (link_) write(*link_, base::Dump(msg) + "\n");
}

base::Result<std::string> ConsolePeer::Answer(const std::string& offer, const std::string& video) {
  base::Json msg{{"t", "offer"}, {"sdp", offer}};
  if (!video.empty()) msg["video"] = video;
  Post(msg);
  std::unique_lock lock(mu_);
  // Fails both on timeout and when the link closed without an answer.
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
  // A result with "error" becomes a failure whose text starts with the function's name.
  if (r.contains("error")) return base::Fail(fn + ": " + r.value("error", ""));
  return r["value"];
}

base::Result<base::Json> ConsolePeer::WaitEvent(const std::function<bool(const base::Json&)>& pred,
                                                std::chrono::seconds timeout) {
  auto until = base::Clock::now() + timeout;
  for (;;) {
    // Each Pop waits only until the one deadline, so skipped events do not extend the timeout.
    auto ev = events_.Pop(base::Background(), until);
    if (!ev) return base::Fail(ev.error());
    if (pred(*ev)) return ev;
  }
}

}  // namespace tovc::rtc::testing
