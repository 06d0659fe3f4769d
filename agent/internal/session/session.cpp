/*
 * Carries one session from dial to hand-off. runWith dials the broker, starts a reader thread that
 * turns texts into msg on a 64-slot inbox, and runs a joiner against a runner that owns all
 * outgoing writes. The joiner sends hello and join and waits for a verified join.ok. It then asks
 * the customer for consent while watching the inbox for session.end, signs and sends the answer,
 * and on allow passes the inbox and the read-error slot on to runner::stream. readErr holds the
 * reader's error so that a closed inbox can be explained.
 */
#include "session/session.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/base64.h"
#include "frontend/consent/consent.h"
#include "grant/grant.h"
#include "session/errors.h"
#include "session/runner.h"
#include "session/sign.h"

namespace tovc::session {

namespace {

std::int64_t unixSeconds(const Config& cfg) {
  // cfg.Now replaces the system clock when set; runWith fills it in when it is absent.
  auto now = cfg.Now ? cfg.Now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The broker reader: the only reader of the connection. Undecodable texts
// are dropped; the first read error goes to readErr and closes the inbox.
void readLoop(const base::Ctx& ctx, wsclient::Conn& ws, base::Queue<msg>& inbox,
              base::Queue<base::Error>& readErr) {
  // A failed Push, as happens once rctx is cancelled, also closes the inbox, so whoever pops sees
  // ErrQueueClosed rather than waiting.
  for (;;) {
    auto text = ws.ReadText();
    if (!text) {
      // The error is stored before the inbox closes, so a popper that sees the close finds its
      // cause in readErr.
      readErr.TryPush(text.error());
      inbox.Close();
      return;
    }
    auto m = decodeMsg(*text);
    if (m && !inbox.Push(ctx, std::move(*m))) {
      inbox.Close();
      return;
    }
  }
}

// One join: everything between the open connection and the hand-off to
// the running session.
class joiner {
 public:
  joiner(const base::Ctx& ctx, runner& r, const KeyPair& key, std::shared_ptr<base::Queue<msg>> inbox,
         std::shared_ptr<base::Queue<base::Error>> readErr, const Timeouts& t)
      : ctx_(ctx), r_(r), key_(key), inbox_(std::move(inbox)), readErr_(std::move(readErr)), t_(t) {}

  base::Status run();

 private:
  base::Status hello();
  base::Result<grant::Claims> awaitJoin();
  base::Status verifyJoin(const msg& m, grant::Claims& out);
  base::Result<consent::Answer> askConsent(const consent::Request& req);
  base::Status sendConsent(const grant::Claims& c, const std::string& decision,
                           const std::vector<std::string>& perms);
  base::Error readError();
  // Broker time: the local clock shifted by offset_, which verifyJoin sets from join.ok's now; it
  // stays 0 until then.
  std::int64_t now() const { return unixSeconds(r_.cfg) + offset_; }
  void status(const std::string& text) {
    if (r_.cfg.Notify) r_.cfg.Notify->Status(text);
  }

  base::Ctx ctx_;
  runner& r_;
  const KeyPair& key_;
  std::shared_ptr<base::Queue<msg>> inbox_;
  std::shared_ptr<base::Queue<base::Error>> readErr_;
  Timeouts t_;
  std::int64_t offset_ = 0;
};

base::Error joiner::readError() {
  // TryPop takes the reader's error only once; a second call, or a close without an error, gives
  // the generic text.
  if (auto e = readErr_->TryPop()) return *e;
  return base::Error::New("connection to Tovrin lost");
}

base::Status joiner::hello() {
  const Config& cfg = r_.cfg;
  base::Json h = {{"t", "agent.hello"},
                  {"proto", 1},
                  {"version", cfg.Version},
                  {"os", cfg.OS},
                  {"key", base::EncodeRawURL(std::span<const std::uint8_t>(key_.Public()))}};
  if (!cfg.OSVersion.empty()) h["osVersion"] = cfg.OSVersion;
  if (auto s = r_.send(h); !s) return s;
  base::Json join = {{"t", "agent.join"}};
  // runWith has already checked that exactly one of code or ticket is set, so the join carries
  // just that one.
  if (!cfg.Code.empty()) {
    join["code"] = cfg.Code;
  } else {
    join["ticket"] = cfg.Ticket;
  }
  return r_.send(join);
}

base::Status joiner::verifyJoin(const msg& m, grant::Claims& out) {
  // For example, a broker now of 1000 against a local 880 gives offset_ 120. Anything more than 60
  // seconds either way is reported as 120/60+1 = 3 minutes. A now of 0 or less leaves offset_ at
  // 0.
  if (m.Now > 0) {
    offset_ = m.Now - unixSeconds(r_.cfg);
    if (offset_ > 60 || offset_ < -60) {
      status("Note: this computer's clock is about " + std::to_string(std::llabs(offset_) / 60 + 1) +
             " minutes out. Mirra Connect has allowed for it.");
    }
  }
  grant::Options o;
  o.TrustedKeys = r_.cfg.TrustedKeys;
  o.Audience = "agent";
  // Verification uses broker time, so a skewed local clock does not reject a valid grant.
  o.Now = now();
  o.OwnKey.assign(key_.Public().begin(), key_.Public().end());
  auto claims = grant::Verify(m.Grant, o);
  if (!claims) {
    return base::Fail(base::Error::Wrap("Tovrin's reply could not be verified (", claims.error(),
                                        ") \u2014 session refused"));
  }
  out = *claims;
  return {};
}

base::Result<grant::Claims> joiner::awaitJoin() {
  for (;;) {
    // Each pop gets a fresh t_.reply deadline, so any other message type restarts the wait; such
    // messages are otherwise ignored.
    auto m = inbox_->Pop(ctx_, base::Clock::now() + t_.reply);
    if (!m) {
      if (m.error().Is(base::ErrTimeout)) return base::Fail("timed out waiting for Tovrin");
      // A closed inbox means the reader has stopped; readError supplies its cause.
      if (m.error().Is(base::ErrQueueClosed)) return base::Fail(readError());
      return base::Fail(m.error());
    }
    if (m->T == "join.ok") {
      grant::Claims c;
      if (auto s = verifyJoin(*m, c); !s) return base::Fail(s.error());
      return c;
    }
    if (m->T == "join.error") return base::Fail(NewJoinError(m->Code));
    if (m->T == "session.end") return base::Fail("session ended: " + endReason(m->Reason));
  }
}

base::Result<consent::Answer> joiner::askConsent(const consent::Request& req) {
  if (!r_.cfg.Consent) return base::Fail("no way to ask for consent");
  // actx lets finish stop the asker. wake ends the inbox wait as soon as the answer is in, so the
  // loop can pick that answer up.
  auto [actx, cancelAsk] = base::WithCancel(ctx_);
  auto [wake, wakeUp] = base::WithCancel(ctx_);
  auto answer = std::make_shared<base::Queue<base::Result<consent::Answer>>>(1);
  // The jthread's destructor joins the asker when askConsent returns, which is why finish cancels
  // actx first.
  std::jthread asker([asker = r_.cfg.Consent, actx, req, answer, wakeUp] {
    answer->TryPush(asker->Ask(actx, req));
    wakeUp();
  });
  auto finish = [&](auto result) {
    cancelAsk();
    return result;
  };
  for (;;) {
    if (auto a = answer->TryPop()) return finish(*a);
    if (ctx_->Done()) return finish(base::Result<consent::Answer>(base::Fail(*ctx_->Err())));
    // Pop on wake fails once the answer arrives or ctx_ ends. Any failure other than a closed
    // inbox loops back to the checks above.
    auto m = inbox_->Pop(wake);
    if (m) {
      if (m->T == "session.end") {
        return finish(base::Result<consent::Answer>(base::Fail("session ended: " + endReason(m->Reason))));
      }
      continue;  // nothing else is acted on before the customer answers
    }
    if (m.error().Is(base::ErrQueueClosed)) {
      return finish(base::Result<consent::Answer>(base::Fail(readError())));
    }
  }
}

base::Status joiner::sendConsent(const grant::Claims& c, const std::string& decision,
                                 const std::vector<std::string>& perms) {
  std::int64_t ts = now();
  // The signature is made from the session id, the grant id, the decision, the permission list and
  // broker time; a decline signs an empty list.
  auto sig = SignConsent(key_, c.Sid, c.Jti, decision, perms, ts);
  if (!sig) return base::Fail(sig.error());
  base::Json m = {{"t", "agent.consent"}, {"decision", decision}, {"ts", ts}, {"sig", *sig}};
  if (decision == "allow") m["perms"] = perms;
  return r_.send(m);
}

base::Status joiner::run() {
  if (auto s = hello(); !s) return s;
  status("Connecting to Tovrin\u2026");
  auto claims = awaitJoin();
  if (!claims) return base::Fail(claims.error());

  const Config& cfg = r_.cfg;
  std::vector<std::string> supported = cfg.supported();
  std::vector<std::string> offer;
  // The offer keeps the order of consent::ScreenPerms and names only permissions that are both
  // granted and supported here.
  for (const auto& p : consent::ScreenPerms) {
    if (contains(claims->Perms, p) && contains(supported, p)) offer.push_back(p);
  }
  consent::Request req;
  req.TechName = claims->Tech.Name;
  if (claims->Job) req.JobRef = claims->Job->Ref;
  req.Perms = offer;
  req.Resume = cfg.Resume;
  req.Elevated = cfg.Elevated;
  status("Waiting for you to allow or decline\u2026");
  // Nothing of it reaches the broker before the customer allows.
  r_.early = std::make_unique<earlyPeer>(ctx_, cfg.NewTransport);

  auto answer = askConsent(req);
  if (!answer) return base::Fail(answer.error());

  if (answer->Allow) {
    r_.techName = claims->Tech.Name;
    for (const auto& p : answer->Perms) {
      // Only offered permissions are kept, whatever the answer lists. elevate is added outside the
      // offer, and only for an elevated resumed run whose grant includes it.
      if (contains(offer, p)) r_.perms.add(p);
    }
    if (cfg.Elevated && cfg.Resume && contains(claims->Perms, "elevate")) r_.perms.add("elevate");
    // An allow without view falls through and is handled as a decline.
    if (r_.perms.Has("view")) {
      if (auto s = sendConsent(*claims, "allow", r_.perms.List()); !s) return s;
      if (cfg.Notify) {
        Readiness ready{true, r_.perms.Has("control")};
        if (auto s = cfg.Notify->EnsureReady(ctx_, ready); !s) return s;
      }
      return r_.stream(ctx_, *claims, inbox_, readErr_);
    }
  }
  // The prepared transport is dropped before the decline is sent; the decline's send result is
  // ignored.
  r_.early.reset();
  (void)sendConsent(*claims, "decline", {});
  status("You declined. Nothing was shared.");
  return base::Fail(ErrDeclined);
}

}  // namespace

base::Status runWith(const base::Ctx& ctx, Config cfg, const Timeouts& t) {
  if (!cfg.Now) cfg.Now = [] { return std::chrono::system_clock::now(); };
  // An FPS below 1 becomes 30.
  if (cfg.FPS < 1) cfg.FPS = 30;
  // Refuses both-empty as well as both-set.
  if (cfg.Code.empty() == cfg.Ticket.empty()) return base::Fail("need exactly one of code or ticket");
  auto key = KeyPair::Generate();
  if (!key) return base::Fail(key.error());

  // Only the Dial call runs under t.dial; cancelDial releases the timer straight after it.
  auto [dctx, cancelDial] = base::WithTimeout(ctx, t.dial);
  auto ws = wsclient::Dial(dctx, cfg.BrokerURL, cfg.TLS);
  cancelDial();
  if (!ws) return base::Fail(base::Error::Wrap("could not reach Tovrin: ", ws.error()));
  std::shared_ptr<wsclient::Conn> conn = std::move(*ws);

  auto inbox = std::make_shared<base::Queue<msg>>(64);
  auto readErr = std::make_shared<base::Queue<base::Error>>(1);
  // The reader's context comes from Background rather than ctx, so the reader keeps running until
  // stopReader, after the runner is gone.
  auto [rctx, stopReader] = base::WithCancel(base::Background());
  std::jthread reader([conn, inbox, readErr, rctx] { readLoop(rctx, *conn, *inbox, *readErr); });

  base::Status result;
  {
    runner r(std::move(cfg), conn, t);
    result = joiner(ctx, r, *key, inbox, readErr, t).run();
  }
  // Closing the connection ends the reader's ReadText; cancelling its
  // context ends a Push into a full inbox.
  (void)conn->Close(1000, "bye");
  // The reader's jthread joins when runWith returns, after both the close and the cancel.
  stopReader();
  return result;
}

base::Status Run(const base::Ctx& ctx, Config cfg) { return runWith(ctx, std::move(cfg), Timeouts{}); }

}  // namespace tovc::session
