// The window front end: opens the web-view window (or, where it can't be
// used, the platform's fall-back) and runs one session after another from it
// until the window closes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"
#include "frontend/appui/app.h"
#include "frontend/consent/consent.h"
#include "session/config.h"
#include "session/ui.h"

namespace tovc {

// The build's development warning; empty in a shipped build.
extern const std::string devWarning;
// "plain window asked for": the web view was skipped on request.
extern const base::Error errPlain;

// What runWindow drives on either window: the session's UI, the consent
// question and the window's own operations. Every operation may be called
// from any thread.
class window : public session::UI, public session::QuestionOpener, public consent::Asker {
 public:
  virtual void Close() = 0;
  virtual std::shared_ptr<base::Queue<std::string>> Codes() = 0;
  // Closed once the window has closed.
  virtual std::shared_ptr<base::Queue<bool>> Done() = 0;
  virtual void Ended(const std::string& msg) = 0;
  virtual void HideCodeEntry() = 0;
  virtual void Message(const std::string& title, const std::string& text) = 0;
  virtual void OnEnd(std::function<void()> f) = 0;
  virtual void ShowCodeEntry(const std::string& msg) = 0;
};

// A window that forwards to W (the page bridge or the native window).
template <class W>
class windowOf final : public window {
 public:
  explicit windowOf(std::shared_ptr<W> w) : w_(std::move(w)) {}
  void Activity(const std::string& t) override { w_->Activity(t); }
  base::Result<consent::Answer> Ask(const base::Ctx& c, const consent::Request& r) override {
    return w_->Ask(c, r);
  }
  base::Result<bool> AskPerm(const base::Ctx& c, const std::string& tech, const std::string& perm) override {
    return w_->AskPerm(c, tech, perm);
  }
  void Chat(const std::string& from, const std::string& t) override { w_->Chat(from, t); }
  void Close() override { w_->Close(); }
  std::shared_ptr<base::Queue<std::string>> Codes() override { return w_->Codes(); }
  bool Confirm(const base::Ctx& c, const std::string& title, const std::string& q) override {
    return w_->Confirm(c, title, q);
  }
  void Connected(const std::string& tech, const std::vector<std::string>& perms) override {
    w_->Connected(tech, perms);
  }
  std::shared_ptr<base::Queue<bool>> Done() override { return w_->Done(); }
  void Ended(const std::string& msg) override { w_->Ended(msg); }
  base::Status EnsureReady(const base::Ctx& c, const session::Readiness& r) override {
    return w_->EnsureReady(c, r);
  }
  std::shared_ptr<base::Queue<session::UIEvent>> Events() override { return w_->Events(); }
  void HideCodeEntry() override { w_->HideCodeEntry(); }
  void Message(const std::string& title, const std::string& text) override { w_->Message(title, text); }
  void OnEnd(std::function<void()> f) override { w_->OnEnd(std::move(f)); }
  bool QuestionOpen() override { return w_->QuestionOpen(); }
  void Recording(bool on) override { w_->Recording(on); }
  void SharingPaused(bool on) override { w_->SharingPaused(on); }
  void ShowCodeEntry(const std::string& msg) override { w_->ShowCodeEntry(msg); }
  void Status(const std::string& t) override { w_->Status(t); }

 private:
  std::shared_ptr<W> w_;
};

// "Mirra Connect — Tovrin", marked as a development build when `dev` is set.
std::string windowTitle(const std::string& dev);
// Whether MIRRA_CONNECT_PLAIN asks for the plain window: exactly "1".
bool plainWanted(const char* value);

// The window front end's entry (the value of the gui hook). On Linux it must
// be called on the process's main thread, where the window lives.
int runGUI(session::Config cfg, bool autoJoin);

using sessionRunner = std::function<base::Status(const base::Ctx&, session::Config)>;

// Code entry, one session after another and the outcomes, until the window
// closes; `app` is the page bridge when `w` is the web-view window. Returns 0.
int runWindow(const std::shared_ptr<window>& w, const std::shared_ptr<appui::App>& app, bool autoJoin,
              session::Config cfg, const sessionRunner& run, const std::string& dev = devWarning);

// The last-resort error message, without a window of our own.
void messageBoxFatal(const std::string& msg);

// Platform part: what runGUI does when the web view can't be used (the
// native window on Windows, the console on Linux).
int withoutWebView(session::Config cfg, bool autoJoin, const std::string& title);

}  // namespace tovc
