// The plain Win32 front end: a small window in the corner of the screen for
// the code, the status, chat, sending a file, pausing and ending the session,
// and a consent window in which the customer allows the connection.
//
// Threads: every window lives on one UI thread that Start makes and the
// Window owns; every method may be called from any thread and posts its work
// there. Confirm, AskPerm and Ask block the caller (never the UI thread)
// until answered or until their context ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"
#include "frontend/consent/consent.h"
#include "frontend/ui/consent_windows.h"
#include "session/ui.h"

namespace tovc::ui {

class Window final : public session::UI, public session::QuestionOpener, public consent::Asker {
 public:
  // Closes the window (without asking) and joins the UI thread and the
  // threads of open questions and file dialogs.
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // session::UI
  void Status(const std::string& text) override;
  void Activity(const std::string& text) override;
  void Chat(const std::string& from, const std::string& text) override;
  void Connected(const std::string& tech, const std::vector<std::string>& descriptions) override;
  void Recording(bool on) override;
  void SharingPaused(bool on) override;
  bool Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) override;
  base::Result<bool> AskPerm(const base::Ctx& ctx, const std::string& tech, const std::string& perm) override;
  base::Status EnsureReady(const base::Ctx& ctx, const session::Readiness& r) override;
  std::shared_ptr<base::Queue<session::UIEvent>> Events() override;
  // session::QuestionOpener: a yes/no question is on the screen.
  bool QuestionOpen() override;
  // consent::Asker: the consent window over the disabled main window.
  base::Result<consent::Answer> Ask(const base::Ctx& ctx, const consent::Request& r) override;

  // The window host's operations.
  void ShowCodeEntry(const std::string& text);
  void HideCodeEntry();
  // Codes entered and confirmed with Connect; one slot.
  std::shared_ptr<base::Queue<std::string>> Codes();
  void Ended(const std::string& text);
  // `f` runs on the UI thread when the customer ends the session.
  void OnEnd(std::function<void()> f);
  // An information message box without owner, on the caller's thread.
  void Message(const std::string& title, const std::string& text);
  void Close();
  // Closed when the window's message loop has ended.
  std::shared_ptr<base::Queue<bool>> Done();

  // The main window, for tests and the host.
  HWND Handle() const { return hwnd_; }

 private:
  friend base::Result<std::shared_ptr<Window>> Start(const std::string& title);
  friend class consentWindow;
  Window();

  // The UI thread's work queue.
  void post(std::function<void()> fn);
  void drain();
  void run(std::string title, std::promise<base::Status>& started);
  base::Status create(const std::string& title);
  void loop();
  void makeControls();
  static LRESULT CALLBACK mainProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT onMessage(UINT msg, WPARAM wp, LPARAM lp);
  void onCommand(int id);
  void onClose();
  void connect();
  void sendChat();
  void pickAndSend();
  void endSession();
  void setLive(bool on);
  void showCodeRow(bool on);
  void log(const std::string& line);
  bool ask(const base::Ctx& ctx, const std::string& title, const std::string& question);
  // Runs fn on a helper thread that the window joins when it goes; a message
  // box or dialog still open then is answered "no" or cancelled.
  void keep(std::function<void()> fn);
  int px(double v) const;

  double scale_ = 1;
  HFONT font_ = nullptr, bold_ = nullptr, big_ = nullptr;
  HWND hwnd_ = nullptr;
  HWND status_ = nullptr, codeLabel_ = nullptr, code_ = nullptr, connect_ = nullptr, who_ = nullptr,
       permsLbl_ = nullptr, recLbl_ = nullptr, log_ = nullptr, chatIn_ = nullptr, send_ = nullptr,
       file_ = nullptr, end_ = nullptr, pause_ = nullptr;
  HWND about_ = nullptr;  // the "About and licences" window while open
  bool paused_ = false;
  std::atomic<int> asking_{0};
  std::mutex mu_;  // live_, endFn_
  bool live_ = false;
  std::function<void()> endFn_;
  bool closing_ = false;
  std::shared_ptr<base::Queue<session::UIEvent>> events_;
  std::shared_ptr<base::Queue<std::string>> codeCh_;
  std::shared_ptr<base::Queue<bool>> closeCh_;
  std::unique_ptr<consentWindow> consentW_;

  // thread
  std::mutex tmu_;
  std::condition_variable tcv_;
  std::deque<std::function<void()>> queue_;
  bool ready_ = false;
  std::jthread thread_;
  DWORD threadId_ = 0;

  std::mutex helpersMu_;
  std::vector<std::jthread> helpers_;
  std::vector<DWORD> helperIds_;
  int helpersRunning_ = 0;
};

// Makes the windows on a new UI thread; "couldn't create the window" or a
// class registration's system error when that fails.
base::Result<std::shared_ptr<Window>> Start(const std::string& title);

// For the web-page front end's host window.
void Alert(HWND owner, const std::string& title, const std::string& text);
// The file dialog on the caller's thread; empty when cancelled.
std::string PickFile(HWND owner);
void Topmost(HWND hwnd, bool on);

}  // namespace tovc::ui
