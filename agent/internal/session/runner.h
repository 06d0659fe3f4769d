// The session runner: one per Run. It owns the broker conversation, the
// current peer connection, the open permission questions and the pending
// resume request, and serves them all from one loop (stream) fed by one
// event queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/queue.h"
#include "grant/grant.h"
#include "screen/screen.h"
#include "session/config.h"
#include "session/early.h"
#include "session/outbox.h"
#include "session/perms.h"
#include "session/protocol.h"
#include "session/transport.h"
#include "session/ui.h"
#include "wsclient/wsclient.h"

namespace tovc::control {
class Handler;
class Files;
struct Deps;
}  // namespace tovc::control

namespace tovc::session {

using namespace std::chrono_literals;

// How long the session waits for things. Tests shorten them.
struct Timeouts {
  base::Clock::duration dial = 20s;       // connect, TLS and upgrade
  base::Clock::duration reply = 30s;      // each broker message before the session runs
  base::Clock::duration reconnect = 75s;  // a lost peer's time to come back
  base::Clock::duration permAsk = 120s;   // one permission question
  base::Clock::duration resume = 20s;     // the broker's answer with a resume ticket
};

// Settings that the session loop, the control handler and the screen
// pipeline read at any moment.
using live = screen::Live;

// A request to end the session in favour of another process; `then` runs
// after the peer is closed and its result becomes the result of Run. When
// the session ends before carrying it out, `undo` (when set) takes back
// what was prepared for it.
struct handover {
  std::string reason;
  std::function<base::Status()> then;
  std::function<void()> undo;
};

using resumeReply = base::Result<std::string>;

struct resumeReq {
  std::string purpose;
  std::shared_ptr<base::Queue<resumeReply>> reply;  // one slot
};

struct permResult {
  std::string perm;
  bool allow = false;
  std::optional<base::Error> err;
  std::optional<handover> then;
};

// The broker reader's queue closed: the connection failed with `err`.
struct inboxClosed {
  base::Error err;
};

// The transport of peer generation `gen` reported that it is done.
struct peerDropped {
  std::uint64_t gen;
};

using event = std::variant<msg, inboxClosed, handover, resumeReq, permResult, UIEvent, peerDropped>;

class runner {
 public:
  runner(Config cfg, std::shared_ptr<wsclient::Conn> ws, Timeouts t);
  ~runner();

  // Encodes v and writes it to the broker, after everything queued before;
  // waits for the write. For the join and the session loop only.
  base::Status send(const base::Json& v);
  // Encodes v and queues it for the broker without waiting; a message that
  // can't go out fails the broker link, which ends the session.
  void sendAsync(const base::Json& v);
  // Records an audit event with the broker without waiting; an empty event
  // does nothing.
  void audit(const std::string& event, const base::Json& detail);
  // The restart request of the control handler. Not for the session loop.
  base::Status Reboot(const base::Ctx& ctx, const std::string& mode);

  // Runs the session after consent until one side ends it.
  base::Status stream(const base::Ctx& ctx, const grant::Claims& claims,
                      std::shared_ptr<base::Queue<msg>> inbox,
                      std::shared_ptr<base::Queue<base::Error>> readErr);

  std::string techName;
  Config cfg;
  permSet perms;
  std::shared_ptr<live> live_ = std::make_shared<live>();
  // The transport prepared during the consent question, for the first peer.
  std::unique_ptr<earlyPeer> early;

 private:
  friend control::Deps handlerDeps(runner& r, const grant::Claims& claims);
  struct peer;

  void status(const std::string& text);
  void connected();
  std::vector<std::string> describe(const std::vector<std::string>& list) const;
  bool questionOpen();
  void pointerInFrame();
  screen::Deps screenDeps();

  // The session loop and what it dispatches to; each returns a result when
  // the session ends with it.
  base::Status loop(const base::Ctx& ctx, const base::Ctx& sctx);
  std::optional<base::Status> onMessage(const base::Ctx& sctx, const msg& m);
  std::optional<base::Status> onPermResult(const base::Ctx& sctx, permResult r);
  void onUIEvent(const UIEvent& e);
  void onResumeReq(resumeReq r);
  void onResumeReply(const msg& m);
  void onPermRequest(const base::Ctx& sctx, const std::string& perm);
  base::Status carryOut(const handover& h);
  void closeEvents();

  base::Status startPeer(const base::Ctx& sctx);
  void closePeer();
  void stopPeer();
  void setCur(std::shared_ptr<Transport> t);
  std::shared_ptr<Transport> current();
  void sendCandidate(const std::optional<Candidate>& c);
  base::Status endedByCustomer();

  void askPerm(const base::Ctx& ctx, std::string perm);
  base::Result<std::string> requestResume(const base::Ctx& ctx, const std::string& purpose);
  base::Result<handover> elevate(const base::Ctx& ctx);
  void post(const base::Ctx& ctx, event e);

  std::shared_ptr<wsclient::Conn> ws_;
  outbox out_;  // every write to ws_
  Timeouts t_;

  // The running session's state; owned by the session loop unless noted.
  std::shared_ptr<base::Queue<event>> events_;  // any thread posts
  std::vector<std::string> grantPerms_;
  std::shared_ptr<control::Handler> handler_;
  std::shared_ptr<control::Files> files_;
  std::vector<ICEServer> iceServers_;
  std::unique_ptr<peer> peer_;
  std::uint64_t peerGen_ = 0;
  std::mutex curMu_;
  std::shared_ptr<Transport> cur_;  // guarded by curMu_, never held across calls
  std::optional<resumeReq> pending_;
  std::optional<base::Clock::time_point> reconnectAt_;
  // The open permission questions, one asker each; an asker is joined when
  // its answer arrives, so at most one per permission name exists.
  std::map<std::string, std::jthread> askers_;
};

// Run with the given time limits.
base::Status runWith(const base::Ctx& ctx, Config cfg, const Timeouts& t);

}  // namespace tovc::session
