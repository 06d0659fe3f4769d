// The bridge between the agent and its HTML page: App turns the session's
// calls into small JSON messages for the page, keeps what a reloaded page
// needs to rebuild its screen, and turns the page's messages back into codes,
// consent answers, replies and customer events.
//
// Threads: every operation may be called from any thread. Page messages are
// queued by Post (never waiting, so the window's thread is never held) and
// handled one at a time on the App's inbox thread. Host::Eval is always
// called with no App lock held. Ask, AskPerm, Confirm and EnsureReady block
// their caller until answered, until their context ends or until the window
// closes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/queue.h"
#include "frontend/consent/consent.h"
#include "session/ui.h"

namespace tovc::appui {

// The window that carries the page.
class Host {
 public:
  virtual ~Host() = default;
  // A modal information message box owned by the window.
  virtual void Alert(const std::string& title, const std::string& text) = 0;
  // Runs a script in the page on the window's thread, in call order; ignored
  // once the window is quitting. Never waits for the script.
  virtual void Eval(const std::string& script) = 0;
  // The system's open-file dialog owned by the window; empty when cancelled.
  virtual std::string PickFile() = 0;
  // Closes the window and ends its message loop.
  virtual void Quit() = 0;
  virtual void SetTopmost(bool on) = 0;
};

// One step of the set-up screen: a system right the customer must grant.
struct readyStep {
  std::string id;
  std::function<bool()> granted;
};

// The largest page message handled; longer ones are ignored.
inline constexpr std::size_t maxPageMessage = 16384;

class App final : public session::UI, public session::QuestionOpener, public consent::Asker {
 public:
  // Starts the inbox thread. The App keeps the host alive and drops it last.
  static std::shared_ptr<App> New(std::shared_ptr<Host> host);
  // Stops the inbox thread, joins the file-dialog threads, then releases the
  // host (a window host joins its own thread there).
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A raw message from the page; queued without waiting (dropped when 64
  // are pending).
  void Post(std::string raw);
  // Handles one page message.
  void Receive(const std::string& raw);

  // Join codes typed on the page; one slot.
  std::shared_ptr<base::Queue<std::string>> Codes() { return codes_; }
  // Chat lines, files to send, pause and resume; eight slots.
  std::shared_ptr<base::Queue<session::UIEvent>> Events() override { return events_; }
  // Closed once the window has closed.
  std::shared_ptr<base::Queue<bool>> Done() { return done_; }

  // What ending the session from the page does; empty clears it.
  void OnEnd(std::function<void()> f);
  // The window has closed: releases every waiter, then calls the end
  // callback. Acts once.
  void Closed();
  void Close();
  void Message(const std::string& title, const std::string& text);

  // Page updates.
  void ShowCodeEntry(const std::string& msg);
  void HideCodeEntry();
  void Status(const std::string& text) override;
  void Activity(const std::string& text) override;
  void Chat(const std::string& from, const std::string& text) override;
  void Connected(const std::string& tech, const std::vector<std::string>& perms) override;
  void Recording(bool on) override;
  void SharingPaused(bool on) override;
  void Ended(const std::string& msg);
  void Version(const std::string& v);
  void DevNotice(const std::string& text);

  // Questions.
  base::Result<consent::Answer> Ask(const base::Ctx& ctx, const consent::Request& r) override;
  base::Result<bool> AskPerm(const base::Ctx& ctx, const std::string& tech, const std::string& perm) override;
  bool Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) override;
  bool QuestionOpen() override;
  base::Status EnsureReady(const base::Ctx& ctx, const session::Readiness& r) override;

  // EnsureReady with explicit steps and pace (tests use short ones).
  struct readyPace {
    base::Clock::duration tick = std::chrono::milliseconds(600);
    base::Clock::duration slowAfter = std::chrono::seconds(18);
    base::Clock::duration giveUp = std::chrono::seconds(300);
  };
  base::Status ensureReady(const base::Ctx& ctx, const std::vector<readyStep>& steps, const readyPace& pace);

 private:
  struct sentMsg {
    std::string t;
    std::string js;
    long long id = 0;
  };
  explicit App(std::shared_ptr<Host> host);

  void send(const base::Json& message);
  void remember(const base::Json& message, const std::string& script);
  std::vector<std::string> replay();
  bool ask(const base::Ctx& ctx, base::Json message);
  void setLive(bool on);
  // A child of ctx that also ends when the window closes.
  std::pair<base::Ctx, base::CancelFunc> untilClosed(const base::Ctx& ctx, base::Registration& reg);

  void onReady();
  void onCode(const std::string& code);
  void onConsent(long long id, bool allow, const std::vector<std::string>& perms);
  void onAsk(long long id, bool yes);
  void onChat(const std::string& text);
  void onFile();
  void onEnd();
  void onLicences();
  void inboxLoop();

  std::shared_ptr<Host> host_;
  std::mutex evalMu_;  // taken before mu_: scripts reach the page in the order they were remembered
  std::mutex mu_;
  bool ready_ = false;
  std::vector<std::string> queue_;
  std::shared_ptr<base::Queue<std::string>> codes_;
  std::shared_ptr<base::Queue<session::UIEvent>> events_;
  std::shared_ptr<base::Queue<bool>> done_;
  std::once_flag doneOnce_;
  base::Ctx closed_;  // ends when the window closes
  base::CancelFunc closeCtx_;
  std::function<void()> onEnd_;
  long long nextID_ = 0;
  std::map<long long, std::shared_ptr<base::Queue<bool>>> waiting_;
  std::map<long long, std::shared_ptr<base::Queue<consent::Answer>>> consent_;
  std::map<long long, std::vector<std::string>> offered_;
  bool live_ = false;
  bool confirm_ = false;
  std::shared_ptr<base::Queue<std::string>> inbox_;
  std::map<std::string, std::string> fixed_;
  std::vector<sentMsg> history_;

  std::mutex pickersMu_;
  std::vector<std::jthread> pickers_;
  std::jthread inboxThread_;
};

}  // namespace tovc::appui
