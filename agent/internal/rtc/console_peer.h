// Test support: the console page in headless Chromium (tools/console/peer.js),
// driven one JSON object a line: over the script's standard input and
// output on Linux, over a loopback TCP connection on Windows (under Wine,
// which starts the Linux script but gives no pipes to it). Owns the node
// process's link and the reader thread; the destructor ends both (closing
// the browser).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/queue.h"

namespace tovc::rtc::testing {

class ConsolePeer {
 public:
  // Called on the reader thread with each candidate the page gathers (null
  // at the end of gathering).
  using CandidateFn = std::function<void(const base::Json&)>;

  explicit ConsolePeer(CandidateFn onCandidate);
  ~ConsolePeer();
  ConsolePeer(const ConsolePeer&) = delete;
  ConsolePeer& operator=(const ConsolePeer&) = delete;

  // Waits for the page to load; false when the script failed to start.
  bool Ready(std::chrono::seconds timeout);

  void Post(const base::Json& msg);
  // Answers an offer ("inactive" video when asked); error text on failure.
  base::Result<std::string> Answer(const std::string& offer, const std::string& video = "");
  // Calls window.tovc[fn](...args) in the page and returns its value.
  base::Result<base::Json> Call(const std::string& fn, base::Json args = base::Json::array());

  // Page events other than candidates and call results, in order.
  base::Queue<base::Json>& Events() { return events_; }
  // Takes events until one matches `pred`; the others are dropped.
  base::Result<base::Json> WaitEvent(const std::function<bool(const base::Json&)>& pred,
                                     std::chrono::seconds timeout);

 private:
  // The script's process and the ends of the link to it (per platform).
  struct Link;
  struct LinkDeleter {
    void operator()(Link* link) const;
  };
  static std::unique_ptr<Link, LinkDeleter> start(const std::string& script);
  static bool write(Link& link, const std::string& line);
  // Up to `size` bytes; 0 at the end of the link, negative on failure.
  static long read(Link& link, char* buf, std::size_t size);
  // Ends our side of the input: the script closes the browser and exits.
  static void endInput(Link& link);
  // Ends what is left of the script and unblocks a read in progress.
  static void stop(Link& link);

  void readLoop();
  void handle(base::Json msg);

  CandidateFn onCandidate_;
  std::unique_ptr<Link, LinkDeleter> link_;
  std::mutex writeMu_;
  base::Queue<base::Json> events_{100000};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, base::Json> results_;
  int nextID_ = 1;
  std::jthread reader_;
};

}  // namespace tovc::rtc::testing
