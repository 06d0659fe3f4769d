// The front end's side of a session: what the session tells the customer and
// asks them, and the customer's actions in the window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"

namespace tovc::session {

// One action of the customer in the window. The session looks at the first
// non-empty field in this order.
struct UIEvent {
  std::string Chat;      // a chat line to send
  std::string SendFile;  // path of a file to offer to the technician
  int Pause = 0;         // > 0 pause sharing, < 0 resume, 0 nothing
};

// What the running session will need from the system.
struct Readiness {
  bool Screen = true;    // the screen will be captured
  bool Control = false;  // the technician may inject input
};

// Implemented by every front end. The session calls these from its own
// threads (the session loop, permission-question threads, the control
// handler's threads), so implementations must be thread-safe and must not
// block except where an operation takes a context: AskPerm, Confirm and
// EnsureReady block until answered or until the context ends.
class UI {
 public:
  virtual ~UI() = default;
  virtual void Activity(const std::string& text) = 0;
  // true allows; the context carries the question's time limit.
  virtual base::Result<bool> AskPerm(const base::Ctx& ctx, const std::string& tech,
                                     const std::string& perm) = 0;
  virtual void Chat(const std::string& from, const std::string& text) = 0;
  virtual bool Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) = 0;
  virtual void Connected(const std::string& tech, const std::vector<std::string>& permDescriptions) = 0;
  virtual base::Status EnsureReady(const base::Ctx& ctx, const Readiness& r) = 0;
  // The customer's actions; nullptr when the front end never sends any.
  // Called once, when the running session starts.
  virtual std::shared_ptr<base::Queue<UIEvent>> Events() = 0;
  virtual void Recording(bool on) = 0;
  virtual void SharingPaused(bool on) = 0;
  virtual void Status(const std::string& text) = 0;
};

// Optional operation of a front end, found with dynamic_cast: whether a
// question is on the customer's screen (technician input is held back then).
class QuestionOpener {
 public:
  virtual ~QuestionOpener() = default;
  virtual bool QuestionOpen() = 0;
};

// Does nothing and answers "no"; front ends derive from it and override what
// they show.
class BaseUI : public UI {
 public:
  void Activity(const std::string&) override {}
  base::Result<bool> AskPerm(const base::Ctx&, const std::string&, const std::string&) override {
    return false;
  }
  void Chat(const std::string&, const std::string&) override {}
  bool Confirm(const base::Ctx&, const std::string&, const std::string&) override { return false; }
  void Connected(const std::string&, const std::vector<std::string>&) override {}
  base::Status EnsureReady(const base::Ctx&, const Readiness&) override { return {}; }
  std::shared_ptr<base::Queue<UIEvent>> Events() override { return nullptr; }
  void Recording(bool) override {}
  void SharingPaused(bool) override {}
  void Status(const std::string&) override {}
};

}  // namespace tovc::session
