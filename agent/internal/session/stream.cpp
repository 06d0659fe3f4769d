// The running session: the session loop, the peer connections and the
// closures through which the control handler reaches the current peer.
#include <algorithm>
#include <utility>

#include "control/control.h"
#include "control/files.h"
#include "frontend/consent/consent.h"
#include "screen/screen.h"
#include "session/bridge.h"
#include "session/runner.h"

namespace tovc::session {

// One peer connection and the tasks that serve it. The tasks end when the
// peer context ends; stopPeer joins them before the transport is closed.
struct runner::peer {
  std::shared_ptr<Transport> tr;
  base::CancelFunc stop;
  std::uint64_t gen = 0;
  std::vector<std::jthread> tasks;
};

runner::runner(Config c, std::shared_ptr<wsclient::Conn> ws, Timeouts t)
    : cfg(std::move(c)),
      ws_(std::move(ws)),
      out_([ws = ws_](std::string_view text) { return ws->WriteText(text); }),
      t_(t),
      events_(std::make_shared<base::Queue<event>>(64)) {}

runner::~runner() = default;

base::Status runner::send(const base::Json& v) { return out_.send(base::Dump(v)); }

void runner::sendAsync(const base::Json& v) { (void)out_.queue(base::Dump(v)); }

void runner::status(const std::string& text) {
  if (cfg.Notify) cfg.Notify->Status(text);
}

std::vector<std::string> runner::describe(const std::vector<std::string>& list) const {
  std::vector<std::string> out;
  for (const auto& p : list) {
    if (auto it = consent::Describe.find(p); it != consent::Describe.end()) out.push_back(it->second);
  }
  return out;
}

void runner::connected() {
  if (cfg.Notify) cfg.Notify->Connected(techName, describe(perms.List()));
}

bool runner::questionOpen() {
  auto* q = dynamic_cast<QuestionOpener*>(cfg.Notify.get());
  return q && q->QuestionOpen();
}

// What the screen pipeline of a new peer gets from the session.
screen::Deps runner::screenDeps() {
  screen::Deps d;
  d.source = cfg.Source;
  d.newVideo = cfg.NewVideo;
  d.fps = cfg.FPS;
  d.lv = live_;
  if (auto ui = cfg.Notify) d.status = [ui](const std::string& text) { ui->Status(text); };
  d.has = [this](const std::string& perm) { return perms.Has(perm); };
  d.techName = techName;
  return d;
}

// Tells the screen source whether to paint the pointer, and wakes the
// grabber so that the change shows at once.
void runner::pointerInFrame() {
  screen::PointerInFrame(cfg.Source.get(), *live_);
  live_->poke();
}

void runner::post(const base::Ctx& ctx, event e) { (void)events_->Push(ctx, std::move(e)); }

void runner::setCur(std::shared_ptr<Transport> t) {
  std::lock_guard lock(curMu_);
  cur_ = std::move(t);
}

std::shared_ptr<Transport> runner::current() {
  std::lock_guard lock(curMu_);
  return cur_;
}

// Called on the WebRTC stack's thread: never waits for the broker.
void runner::sendCandidate(const std::optional<Candidate>& c) {
  sendAsync({{"t", "rtc.candidate"}, {"candidate", c ? ToJson(*c) : base::Json(nullptr)}});
}

void runner::stopPeer() {
  if (!peer_ || !peer_->stop) return;
  peer_->stop();
  peer_->tasks.clear();  // joins every task of the peer
  peer_->stop = nullptr;
}

void runner::closePeer() {
  stopPeer();
  // Nothing of the old peer arrives any more: its file transfers end with it.
  if (handler_) handler_->PeerChanged();
  setCur(nullptr);
  if (peer_) {
    (void)peer_->tr->Close();
    peer_.reset();
  }
}

base::Status runner::startPeer(const base::Ctx& sctx) {
  closePeer();
  live_->pointerLocal = false;
  pointerInFrame();
  std::shared_ptr<Transport> tr = early ? std::exchange(early, nullptr)->take() : nullptr;
  if (!tr) {
    if (!cfg.NewTransport) return base::Fail("no peer transport in this build");
    auto made = cfg.NewTransport();
    if (!made) return base::Fail(made.error());
    tr = *made;
  }

  // Candidates gathered before the offer is sent wait here and follow it
  // in order.
  struct gate {
    std::mutex mu;
    bool offerSent = false;
    std::vector<std::optional<Candidate>> pending;
  };
  auto g = std::make_shared<gate>();
  auto offer = tr->Start(sctx, iceServers_, [this, g](std::optional<Candidate> c) {
    std::lock_guard lock(g->mu);
    if (g->offerSent) {
      sendCandidate(c);
    } else {
      g->pending.push_back(std::move(c));
    }
  });
  auto adopt = std::make_unique<peer>();
  adopt->tr = tr;
  adopt->gen = ++peerGen_;
  peer_ = std::move(adopt);
  if (!offer) return base::Fail(offer.error());
  // Queued, not written, under the gate: the stack's thread may be waiting
  // for it with a candidate.
  outbox::written sent;
  {
    std::lock_guard lock(g->mu);
    sent = out_.queue(base::Dump({{"t", "rtc.offer"}, {"sdp", *offer}}));
    g->offerSent = true;
    for (const auto& c : g->pending) sendCandidate(c);
    g->pending.clear();
  }
  if (auto s = outbox::result(sent); !s) return s;
  setCur(tr);

  auto [pctx, stop] = base::WithCancel(sctx);
  peer_->stop = stop;
  // The screen pipeline ends with the peer context like the tasks below.
  peer_->tasks.emplace_back([pctx, tr, d = screenDeps()] { screen::Run(pctx, tr, d); });
  peer_->tasks.emplace_back([pctx, tr, h = handler_] {
    auto in = tr->Incoming();
    for (;;) {
      auto m = in->Pop(pctx);
      if (!m) return;
      h->Handle(m->Label, m->Data, m->Text);
    }
  });
  peer_->tasks.emplace_back([this, pctx, tr, gen = peer_->gen] {
    auto done = tr->Done()->Pop(pctx);
    if (!done && done.error().Is(base::ErrQueueClosed)) post(pctx, peerDropped{gen});
  });
  return {};
}

std::optional<base::Status> runner::onMessage(const base::Ctx& sctx, const msg& m) {
  if (m.T == "ice") {
    iceServers_ = m.IceServers;
    if (!peer_) {
      if (auto s = startPeer(sctx); !s) return s;
    }
  } else if (m.T == "rtc.reset") {
    reconnectAt_.reset();
    if (auto s = startPeer(sctx); !s) return s;
  } else if (m.T == "rtc.answer") {
    if (peer_) {
      if (auto s = peer_->tr->SetAnswer(m.SDP); !s) return s;
    }
  } else if (m.T == "rtc.candidate") {
    if (peer_ && m.Candidate && !m.Candidate->is_null()) {
      auto c = CandidateFromJson(*m.Candidate);
      if (c && !c->Candidate.empty()) (void)peer_->tr->AddCandidate(*c);
    }
  } else if (m.T == "rec.state") {
    if (cfg.Notify) cfg.Notify->Recording(m.On);
    if (m.On) status("This session is being recorded.");
    live_->recording = m.On;
    pointerInFrame();
  } else if (m.T == "shot.taken") {
    if (cfg.Notify)
      cfg.Notify->Activity("Your technician saved a screenshot of your screen for your job record.");
  } else if (m.T == "session.end") {
    status("Session ended: " + endReason(m.Reason) + ".");
    return base::Status{};
  } else if (m.T == "perm.request") {
    onPermRequest(sctx, m.Perm);
  } else if (m.T == "resume.ticket" || m.T == "resume.error") {
    onResumeReply(m);
  }
  return std::nullopt;
}

void runner::onUIEvent(const UIEvent& e) {
  if (!e.Chat.empty()) {
    handler_->CustomerChat(e.Chat);
  } else if (!e.SendFile.empty()) {
    if (files_ && perms.Has("files")) files_->Offer(*handler_, e.SendFile);
  } else if (e.Pause != 0) {
    bool want = e.Pause > 0;
    if (live_->paused.exchange(want) == want) return;
    if (want) {
      handler_->ReleaseInput();
      audit("share_paused", base::Json::object());
      status("Sharing is paused. Your technician can't see or control your screen until you press Resume.");
    } else {
      audit("share_resumed", base::Json::object());
      status("Your screen is being shared with " + techName +
             " from Tovrin. Close this window to end the session.");
    }
    if (cfg.Notify) cfg.Notify->SharingPaused(want);
    live_->poke();
  }
}

base::Status runner::loop(const base::Ctx& ctx, const base::Ctx& sctx) {
  for (;;) {
    auto ev = events_->Pop(ctx, reconnectAt_);
    if (!ev) {
      if (ev.error().Is(base::ErrTimeout)) {
        (void)send({{"t", "session.end"}, {"reason", "peer_failed"}});
        status("Your technician didn't reconnect. Session ended.");
        return base::Fail("the connection to your technician failed");
      }
      if (auto err = out_.Err()) return base::Fail(base::Error::Wrap("connection to Tovrin lost: ", *err));
      return endedByCustomer();
    }
    std::optional<base::Status> end;
    if (auto* m = std::get_if<msg>(&*ev)) {
      end = onMessage(sctx, *m);
    } else if (auto* c = std::get_if<inboxClosed>(&*ev)) {
      end = base::Fail(base::Error::Wrap("connection to Tovrin lost: ", c->err));
    } else if (auto* h = std::get_if<handover>(&*ev)) {
      end = carryOut(*h);
    } else if (auto* r = std::get_if<resumeReq>(&*ev)) {
      onResumeReq(std::move(*r));
    } else if (auto* p = std::get_if<permResult>(&*ev)) {
      end = onPermResult(sctx, std::move(*p));
    } else if (auto* u = std::get_if<UIEvent>(&*ev)) {
      onUIEvent(*u);
    } else if (auto* d = std::get_if<peerDropped>(&*ev)) {
      if (peer_ && peer_->gen == d->gen) {
        closePeer();
        status(
            "The connection to your technician dropped. Nothing is being shared while they reconnect\u2026");
        reconnectAt_ = base::Clock::now() + t_.reconnect;
      }
    }
    // A peer start cut short by the customer's cancel is their ending.
    if (end && !*end && ctx->Done() && !out_.Err()) return endedByCustomer();
    if (end) return *end;
  }
}

base::Status runner::endedByCustomer() {
  (void)send({{"t", "session.end"}, {"reason", "ended_by_customer"}});
  status("Session ended.");
  return base::Status{};
}

namespace {

// Moves everything from `from` into the loop's queue until `ctx` ends; when
// `from` closes, posts what `closed` makes of that.
template <class T, class OnClosed>
std::jthread forward(base::Ctx ctx, std::shared_ptr<base::Queue<T>> from,
                     std::shared_ptr<base::Queue<event>> to, OnClosed closed) {
  return std::jthread([ctx, from, to, closed] {
    for (;;) {
      auto v = from->Pop(ctx);
      if (!v) {
        if (v.error().Is(base::ErrQueueClosed)) closed(ctx, *to);
        return;
      }
      if (!to->Push(ctx, event(std::move(*v)))) return;
    }
  });
}

}  // namespace

base::Status runner::stream(const base::Ctx& ctx, const grant::Claims& claims,
                            std::shared_ptr<base::Queue<msg>> inbox,
                            std::shared_ptr<base::Queue<base::Error>> readErr) {
  grantPerms_ = claims.Perms;
  // The loop also ends when the broker link fails (a write error, or more
  // queued than the broker takes).
  auto [lctx, endLoop] = base::WithCancel(ctx);
  auto linkWatch = out_.Failed()->OnDone(endLoop);
  // The session's own tasks (forwarders, questions, the handler's restart
  // requests) run under sctx, which ends before anything is closed.
  auto [sctx, stopSession] = base::WithCancel(lctx);
  if (!cfg.FilesDir.empty()) files_ = control::NewFiles(cfg.FilesDir);
  handler_ = control::New(handlerDeps(*this, claims));
  connected();

  std::vector<std::jthread> pumps;
  pumps.push_back(forward(sctx, inbox, events_, [readErr](const base::Ctx& c, base::Queue<event>& to) {
    auto err = readErr->TryPop();
    (void)to.Push(c, inboxClosed{err ? *err : base::Error::New("connection closed")});
  }));
  if (cfg.Notify) {
    if (auto ui = cfg.Notify->Events()) {
      pumps.push_back(forward(sctx, ui, events_, [](const base::Ctx&, base::Queue<event>&) {}));
    }
  }

  auto result = loop(lctx, sctx);
  closeEvents();
  stopSession();
  // The handler's work (the command window above all) ends first, so that
  // nothing the peer's tasks might still wait on outlives the session.
  handler_->Stop();
  closePeer();
  if (cfg.Source) cfg.Source->Close();
  handler_->Close();
  pumps.clear();
  askers_.clear();
  return result;
}

}  // namespace tovc::session
