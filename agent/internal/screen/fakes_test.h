// Recording stand-ins for the screen pipeline's tests: a link that keeps
// everything sent on it, and a helper that runs the pipeline on its own
// thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/eventually_test.h"
#include "screen/pipeline.h"

namespace tovc::screen::testing {

using namespace std::chrono_literals;
using base::Json;

using base::testing::eventually;

// A link that keeps everything sent on it.
class videoTransport : public Link {
 public:
  base::Status Send(std::string_view label, std::span<const std::uint8_t> data, bool text) override {
    std::lock_guard lock(mu_);
    msgs_.push_back({std::string(label), Json::parse(data.begin(), data.end(), nullptr, false), text});
    return {};
  }
  base::Status SendScreen(std::span<const std::uint8_t> chunk) override {
    std::lock_guard lock(mu_);
    chunks_.emplace_back(chunk.begin(), chunk.end());
    return {};
  }
  base::Status SendVideo(const base::Ctx&, std::span<const std::uint8_t> au,
                         std::chrono::nanoseconds) override {
    std::lock_guard lock(mu_);
    if (failVideo) return base::Fail("send failed");
    units_.emplace_back(au.begin(), au.end());
    return {};
  }
  std::uint64_t Buffered() override { return buffered; }
  bool HasVideo() override { return video; }
  std::shared_ptr<Signal> KeyframeRequests() override { return keyframes; }
  std::shared_ptr<Signal> ScreenOpen() override { return screenOpen; }

  struct msg {
    std::string label;
    Json body;
    bool text;
  };
  // Messages of type `t` sent on `label`.
  std::vector<Json> sent(const std::string& label, const std::string& t) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& m : msgs_) {
      if (m.label == label && m.text && m.body.is_object() && m.body.value("t", "") == t)
        out.push_back(m.body);
    }
    return out;
  }
  std::vector<std::vector<std::uint8_t>> units() {
    std::lock_guard lock(mu_);
    return units_;
  }
  std::vector<std::vector<std::uint8_t>> chunks() {
    std::lock_guard lock(mu_);
    return chunks_;
  }

  std::atomic<bool> video{true};
  std::atomic<bool> failVideo{false};
  std::atomic<std::uint64_t> buffered{0};
  std::shared_ptr<Signal> keyframes = std::make_shared<Signal>(1);
  std::shared_ptr<Signal> screenOpen = std::make_shared<Signal>(1);

 private:
  std::mutex mu_;
  std::vector<msg> msgs_;
  std::vector<std::vector<std::uint8_t>> units_, chunks_;
};

// A link with a congestion controller's estimate.
class estimatingTransport : public videoTransport, public BitrateTarget {
 public:
  int TargetBitrate() override { return estimate; }
  std::atomic<int> estimate{0};
};

// Statuses the pipeline reported.
struct statusLog {
  std::mutex mu;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> fn() {
    return [this](const std::string& s) {
      std::lock_guard lock(mu);
      lines.push_back(s);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// What a pipeline gets from its session: "view" granted, the technician
// named, statuses into `log`; the encoder factory is each test's own.
inline Deps viewingDeps(std::shared_ptr<capture::Source> src, std::shared_ptr<Live> lv, statusLog& log) {
  Deps d;
  d.source = std::move(src);
  d.lv = std::move(lv);
  d.status = log.fn();
  d.has = [](const std::string& p) { return p == "view"; };
  d.techName = "Sam Taylor";
  return d;
}

// Run on its own thread until the test ends it.
struct runningPipeline {
  runningPipeline(std::shared_ptr<Link> tr, Deps d) {
    auto [c, cancel] = base::WithCancel(base::Background());
    ctx = c;
    stop = cancel;
    thread = std::jthread([c, tr, d] { Run(c, tr, d); });
  }
  ~runningPipeline() {
    stop();
    if (thread.joinable()) thread.join();
  }
  base::Ctx ctx;
  base::CancelFunc stop;
  std::jthread thread;
};

}  // namespace tovc::screen::testing
