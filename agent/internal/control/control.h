// The agent's side of everything the technician's console asks for on the
// data channels, apart from the screen itself: input, chat, clipboard,
// laser, monitors, quality, tools, restarts, the command window and file
// transfer. Every request is checked against the customer's permissions;
// refused requests are counted and sampled into the audit, never answered.
//
// Threads: Handle is called by the session's receive thread, one message at
// a time, and never blocks it: anything slow (disk, clipboard, shell input,
// tools, monitor switches) is handed to a thread of its own. Monitor
// switches and info messages share one thread, so that every info the
// console gets follows the switches asked for before it. SendCtl, CustomerChat,
// PermsChanged, ReleaseInput and Dropped may be called from any thread. Close
// is called once, by the session, and waits for every thread the handler
// started.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/queue.h"
#include "capture/capture.h"
#include "control/interfaces.h"
#include "control/tasks.h"
#include "input/input.h"

namespace tovc::control {

class Handler;
class Terminal;
struct CtlMsg;

inline constexpr std::size_t kClipSetsQueued = 4;
inline constexpr std::size_t kScreenJobsQueued = 8;

// The "file" channel as the handler sees it (Files, in files.h): through this
// interface the handler needs none of file transfer's platform code.
class FileChannel {
 public:
  virtual ~FileChannel() = default;
  // One message of the "file" channel.
  virtual void Handle(Handler& h, std::span<const std::uint8_t> data, bool text) = 0;
  // The peer connection was replaced or lost: transfers end without an answer.
  virtual void PeerChanged() = 0;
  // Ends every transfer and joins their threads. Idempotent.
  virtual void Close() = 0;
};

// The handler's options, filled once per session. Every member may be
// absent (empty): an absent ability is not offered and its requests are
// refused, except Send, which is required.
struct Deps {
  std::shared_ptr<control::Perms> Perms;  // absent: every permission missing
  std::shared_ptr<control::UI> UI;        // absent: nothing shown
  // Sends one message on the named channel of the current peer connection
  // (text or binary); "not connected" without one. Called from several threads.
  std::function<base::Status(std::string_view label, std::span<const std::uint8_t> data, bool text)> Send;
  // Waits until a channel can take more data without queueing much (woken by
  // the stack, cancellable through `ctx`); an error when the channel or the
  // connection is gone. Absent: never waits.
  std::function<base::Status(const base::Ctx& ctx, std::string_view label)> WaitRoom;
  // Records an audit event (forwarded to the broker).
  std::function<void(const std::string& event, const base::Json& detail)> Audit;
  std::shared_ptr<input::Injector> Input;
  std::shared_ptr<capture::MultiMonitor> Screen;
  std::shared_ptr<control::Clipboard> Clipboard;
  std::shared_ptr<control::Tools> Tools;
  std::shared_ptr<control::Power> Power;
  std::shared_ptr<control::FileChannel> Files;  // present only with a files folder
  ShellFactory Shell;
  std::string TechName;                                          // the technician's display name
  base::Json Info = base::Json::object();                        // extra keys of every info message
  std::function<void()> OnMonitor;                               // after a successful monitor switch
  std::function<bool()> Paused;                                  // the customer paused sharing
  std::function<bool()> Asking;                                  // a question is on the customer's screen
  std::function<void(const std::vector<std::string>&)> OnHello;  // the console's features
  std::function<void(const std::string&)> OnQuality;             // a quality preset name
  // Pace of outgoing file data in bits per second, so that the video keeps
  // its frames; 0 or less: as fast as the channel takes it.
  std::function<std::int64_t()> FileRate;
  std::shared_ptr<control::Laser> Laser;
};

class Handler {
 public:
  explicit Handler(Deps d);
  ~Handler();  // Close()
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // One message of the peer connection's data channels.
  void Handle(std::string_view label, std::span<const std::uint8_t> data, bool text);
  // Sends a JSON value as a text message on "ctl"; failures are ignored.
  void SendCtl(const base::Json& v);
  // The customer typed a chat line in the window.
  void CustomerChat(const std::string& text);
  // Sends a fresh info message (after each permission answer).
  void PermsChanged();
  // Releases every pressed key and button.
  void ReleaseInput();
  // Number of refused messages so far.
  std::int64_t Dropped();
  // The peer connection was replaced or lost: what belonged to it (the file
  // transfers) ends. Called after the old peer's receive thread has ended.
  void PeerChanged();
  // Cancels the handler's own work without waiting for it: the command
  // window is ended, tool runs and restart requests stop. Close follows.
  void Stop();
  // Ends everything the handler started; idempotent.
  void Close();

 private:
  friend class Files;

  void handleCtl(std::span<const std::uint8_t> data);
  void handlePtr(std::span<const std::uint8_t> data);
  void handleTerm(std::span<const std::uint8_t> data);
  void controlMsg(const CtlMsg& m);
  void chat(const CtlMsg& m);
  void clip(const CtlMsg& m);
  void mark(const CtlMsg& m, bool clear);
  void hello(const CtlMsg& m);
  void monitor(const CtlMsg& m);
  void queueInfo();
  void serveScreenJobs();
  void switchMonitor(std::int64_t index);
  void move(double x, double y);
  void sendInfo();
  void watchClipboard();
  void clipboardTick();
  void setClipboard(const std::string& text);
  bool inputBlocked();
  void drop(const std::string& why);
  void audit(const std::string& event, const base::Json& detail);
  void activity(const std::string& text);
  bool has(const std::string& perm);
  bool paused();
  base::Json permList();
  void tool(const CtlMsg& m);
  // Runs one known tool: its tool.result message.
  base::Json runTool(const std::string& op, std::int64_t seq, std::int64_t pid, const std::string& name);
  void reboot(const std::string& mode);
  // Tools and restarts run one of each kind at a time; false while `job` runs.
  bool claim(const std::string& job);
  void release(const std::string& job);
  void openTerminal();
  void termExited(int code);
  void termOutput(std::string_view data);
  // False when the message couldn't be sent.
  bool sendOn(std::string_view label, const base::Json& v);

  Deps d_;
  std::mutex mu_;
  std::int64_t dropped_ = 0;
  std::shared_ptr<Terminal> term_;
  std::vector<std::shared_ptr<Terminal>> endedTerms_;  // joined outside mu_
  std::set<std::string, std::less<>> running_;         // claimed jobs
  std::uint32_t lastClp_ = 0;
  std::atomic<bool> blocked_{false};
  std::atomic<bool> closed_{false};
  base::Ctx ctx_;
  base::CancelFunc cancel_;
  TaskGroup tasks_;
  // Texts for the customer's clipboard, set on the watcher thread so that a
  // busy clipboard never holds up the receive thread.
  base::Queue<std::string> clipSets_{kClipSetsQueued};
  std::jthread watcher_;
  // Monitor switches (an index) and info messages (none), served in order on
  // their own thread: a switch may re-open capture.
  base::Queue<std::optional<std::int64_t>> screenJobs_{kScreenJobsQueued};
  std::jthread screenWorker_;
};

// Makes the handler and starts its clipboard watcher when there is a clipboard.
std::unique_ptr<Handler> New(Deps d);

// Chat text made safe to show: at most the first 2000 characters looked at;
// CR, other controls except LF and TAB, DEL, C1 controls and the bidirectional
// embedding, override and isolate marks removed.
std::string cleanChat(std::string_view s);
// NaN and values below 0 give 0, above 1 give 1.
double clamp01(double v);

}  // namespace tovc::control
