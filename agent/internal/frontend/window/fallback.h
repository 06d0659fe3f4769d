// The window front end, able to move: runWindow and the sessions talk to a
// movingWindow, which passes everything on to the window in use. When the
// web view's page is lost (its renderer crashed), the front end moves to
// the platform's fall-back and the running session carries on there: the
// current screen is shown again, a question left open is asked again, and
// codes, events, the end callback and the closing follow the new window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/window/gui.h"

namespace tovc {

class movingWindow final : public window {
 public:
  movingWindow();
  ~movingWindow() override;
  movingWindow(const movingWindow&) = delete;
  movingWindow& operator=(const movingWindow&) = delete;

  // The first window; ignored once the front end has moved.
  void Begin(std::shared_ptr<window> first);
  // From now on every operation goes to `next`; the earlier window's codes,
  // events and closing no longer count.
  void MoveTo(std::shared_ptr<window> next);

  void Activity(const std::string& text) override;
  base::Result<consent::Answer> Ask(const base::Ctx& ctx, const consent::Request& r) override;
  base::Result<bool> AskPerm(const base::Ctx& ctx, const std::string& tech, const std::string& perm) override;
  void Chat(const std::string& from, const std::string& text) override;
  void Close() override;
  std::shared_ptr<base::Queue<std::string>> Codes() override { return codes_; }
  bool Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) override;
  void Connected(const std::string& tech, const std::vector<std::string>& perms) override;
  std::shared_ptr<base::Queue<bool>> Done() override { return done_; }
  void Ended(const std::string& msg) override;
  base::Status EnsureReady(const base::Ctx& ctx, const session::Readiness& r) override;
  std::shared_ptr<base::Queue<session::UIEvent>> Events() override { return events_; }
  void HideCodeEntry() override;
  void Message(const std::string& title, const std::string& text) override;
  void OnEnd(std::function<void()> f) override;
  bool QuestionOpen() override;
  void Recording(bool on) override;
  void SharingPaused(bool on) override;
  void ShowCodeEntry(const std::string& msg) override;
  void Status(const std::string& text) override;

 private:
  using screen = std::function<void(window&)>;
  std::shared_ptr<window> current();
  // Shows a new screen, remembered for a window moved to later.
  void setScreen(screen s);
  // Asks on the window in use until the answer comes from the window that is
  // still in use: a question open on a lost page is asked again.
  template <class F>
  auto untilSettled(F ask) {
    for (;;) {
      auto w = current();
      auto answer = ask(*w);
      if (current() == w) return answer;
    }
  }
  // Passes on the codes, events and closing of `w` until the next move.
  void follow(const std::shared_ptr<window>& w);

  std::mutex moveMu_;            // a move and a new end callback, one at a time
  std::function<void()> onEnd_;  // under moveMu_
  std::mutex mu_;
  std::shared_ptr<window> current_;
  screen screen_;  // the call that made the current screen
  bool recording_ = false, paused_ = false;
  base::CancelFunc stopFollowing_;
  std::vector<std::jthread> followers_;
  std::shared_ptr<base::Queue<std::string>> codes_;
  std::shared_ptr<base::Queue<session::UIEvent>> events_;
  std::shared_ptr<base::Queue<bool>> done_;
};

// Platform part: the front end a session moves to when the web view's page
// is lost (the native window on Windows, the console on Linux); nothing when
// it can't open.
std::shared_ptr<window> fallbackWindow(const std::string& title);

}  // namespace tovc
