// Recording fakes of the handler's collaborators, shared by the tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "control/control.h"

namespace tovc::control::testing {

struct Sent {
  std::string label;
  std::string data;
  bool text = false;
};

// Everything the handler sends, audits and shows, with waits for what
// arrives from its threads.
class Recorder {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Sent> sent;
  std::vector<std::pair<std::string, base::Json>> audits;
  std::vector<std::string> activity;
  std::vector<std::pair<std::string, std::string>> chats;
  bool failSends = false;

  void Attach(Deps& d) {
    d.Send = [this](std::string_view label, std::span<const std::uint8_t> data, bool text) -> base::Status {
      std::lock_guard lock(mu);
      if (failSends) return base::Fail("not connected");
      sent.push_back({std::string(label), std::string(data.begin(), data.end()), text});
      cv.notify_all();
      return {};
    };
    d.Audit = [this](const std::string& ev, const base::Json& detail) {
      std::lock_guard lock(mu);
      audits.emplace_back(ev, detail);
      cv.notify_all();
    };
  }

  // JSON text messages sent on `label`.
  std::vector<base::Json> JSON(const std::string& label) {
    std::lock_guard lock(mu);
    std::vector<base::Json> out;
    for (const auto& s : sent) {
      if (s.label == label && s.text) out.push_back(*base::ParseObject(s.data));
    }
    return out;
  }

  // Waits until a JSON message on `label` with "t" == t has arrived; it or null.
  base::Json WaitFor(const std::string& label, const std::string& t,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    base::Json found;
    cv.wait_for(lock, limit, [&] {
      for (const auto& s : sent) {
        if (s.label != label || !s.text) continue;
        auto j = base::ParseObject(s.data);
        if (j && j->value("t", "") == t) {
          found = *j;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<std::string> AuditNames() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& a : audits) out.push_back(a.first);
    return out;
  }
};

class FakePerms : public Perms {
 public:
  explicit FakePerms(std::set<std::string> p) : perms(std::move(p)) {}
  bool Has(const std::string& p) override {
    std::lock_guard lock(mu);
    return perms.contains(p);
  }
  std::vector<std::string> List() override {
    std::lock_guard lock(mu);
    return {perms.begin(), perms.end()};
  }
  void Set(std::set<std::string> p) {
    std::lock_guard lock(mu);
    perms = std::move(p);
  }
  std::mutex mu;
  std::set<std::string> perms;
};

class FakeUI : public UI {
 public:
  explicit FakeUI(Recorder& r) : rec(r) {}
  void Activity(const std::string& text) override {
    std::lock_guard lock(rec.mu);
    rec.activity.push_back(text);
    rec.cv.notify_all();
  }
  void Chat(const std::string& from, const std::string& text) override {
    std::lock_guard lock(rec.mu);
    rec.chats.emplace_back(from, text);
  }
  bool Confirm(const base::Ctx&, const std::string&, const std::string&) override { return false; }
  Recorder& rec;
};

// Waits up to ten seconds for `pred` to hold.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

inline std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A file channel that only counts the messages it is given.
class FakeFiles : public FileChannel {
 public:
  std::atomic<int> messages{0};
  void Handle(Handler&, std::span<const std::uint8_t>, bool) override { ++messages; }
  void PeerChanged() override {}
  void Close() override {}
};

}  // namespace tovc::control::testing
