// Linux has no native window of its own: without the web view the agent
// runs in the console.
#include <iostream>

#include "frontend/consent/consent.h"
#include "frontend/console/console.h"
#include "frontend/window/fallback.h"
#include "frontend/window/gui.h"

namespace tovc {

namespace {

// The console as the front end a session moves to from a lost page:
// progress on the standard output, consent on the terminal and every
// mid-session question answered "no", as the console front end does. It
// has no code entry: once the session is over it closes, and so does the
// program.
class consoleWindow final : public window {
 public:
  void Activity(const std::string& text) override { ui_.Activity(text); }
  base::Result<consent::Answer> Ask(const base::Ctx& ctx, const consent::Request& r) override {
    return consent_.Ask(ctx, r);
  }
  base::Result<bool> AskPerm(const base::Ctx& ctx, const std::string& tech,
                             const std::string& perm) override {
    return ui_.AskPerm(ctx, tech, perm);
  }
  void Chat(const std::string& from, const std::string& text) override { ui_.Chat(from, text); }
  void Close() override { done_->Close(); }
  std::shared_ptr<base::Queue<std::string>> Codes() override { return codes_; }
  bool Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) override {
    return ui_.Confirm(ctx, title, question);
  }
  void Connected(const std::string& tech, const std::vector<std::string>& perms) override {
    ui_.Connected(tech, perms);
  }
  std::shared_ptr<base::Queue<bool>> Done() override { return done_; }
  void Ended(const std::string& msg) override { finish(msg); }
  base::Status EnsureReady(const base::Ctx& ctx, const session::Readiness& r) override {
    return ui_.EnsureReady(ctx, r);
  }
  std::shared_ptr<base::Queue<session::UIEvent>> Events() override { return ui_.Events(); }
  void HideCodeEntry() override { ui_.Status("Connecting to Tovrin\u2026"); }
  void Message(const std::string&, const std::string& text) override { ui_.Status(text); }
  void OnEnd(std::function<void()>) override {}
  bool QuestionOpen() override { return false; }
  void Recording(bool on) override { ui_.Recording(on); }
  void SharingPaused(bool on) override { ui_.SharingPaused(on); }
  void ShowCodeEntry(const std::string& msg) override { finish(msg); }
  void Status(const std::string& text) override { ui_.Status(text); }

 private:
  void finish(const std::string& msg) {
    ui_.Status(msg);
    done_->Close();
  }
  consoleUI ui_{std::cout};
  consent::Terminal consent_{std::cin, std::cout};
  std::shared_ptr<base::Queue<std::string>> codes_ = std::make_shared<base::Queue<std::string>>(1);
  std::shared_ptr<base::Queue<bool>> done_ = std::make_shared<base::Queue<bool>>(1);
};

}  // namespace

int withoutWebView(session::Config cfg, bool, const std::string&) { return runConsole(std::move(cfg)); }

std::shared_ptr<window> fallbackWindow(const std::string&) {
  auto console = std::make_shared<consoleWindow>();
  console->Status("Mirra Connect's window stopped working; it carries on here.");
  return console;
}

void messageBoxFatal(const std::string& msg) { std::cerr << msg << "\n"; }

}  // namespace tovc
