// Permissions asked for during the session, resume tickets, restarts and the
// relaunch as administrator, and the audit trail.
#include <algorithm>
#include <regex>

#include "control/control.h"
#include "session/errors.h"
#include "session/runner.h"

namespace tovc::session {

namespace {

// A resume ticket is later written into a command line: nothing but 43
// base64url characters may pass.
const std::regex resumeRE("^[A-Za-z0-9_-]{43}$");

// Linear search; callers pass short permission lists.
bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

// An empty event name sends nothing. A detail that is not a JSON object is replaced by an empty
// object, so the message always carries an object. The send is asynchronous, and its result is not
// awaited.
void runner::audit(const std::string& event, const base::Json& detail) {
  if (event.empty()) return;
  base::Json d = detail.is_object() ? detail : base::Json::object();
  sendAsync({{"t", "agent.audit"}, {"event", event}, {"detail", d}});
}

// There are three outcomes. A permission outside the grant is refused at once, and one already
// held is allowed at once. Otherwise one asker thread per permission is started. A repeat request
// while a question is open gets no answer of its own: the single answer from onPermResult covers
// it.
void runner::onPermRequest(const base::Ctx& sctx, const std::string& perm) {
  if (!contains(grantPerms_, perm)) {
    (void)send({{"t", "perm.answer"}, {"perm", perm}, {"allow", false}});
    return;
  }
  if (perms.Has(perm)) {
    (void)send({{"t", "perm.answer"}, {"perm", perm}, {"allow", true}});
    return;
  }
  if (askers_.contains(perm)) return;
  // The thread copies sctx and perm. It is joined when onPermResult erases its entry from askers_.
  askers_.emplace(perm, std::jthread([this, sctx, perm] { askPerm(sctx, perm); }));
}

// Runs off the session loop and starts from a refusal. The customer is asked only when
// cfg.supported() lists the permission and a notifier exists; otherwise it is refused without a
// question. The question is bounded by t_.permAsk.
void runner::askPerm(const base::Ctx& ctx, std::string perm) {
  permResult r{perm, false, std::nullopt, std::nullopt};
  if (contains(cfg.supported(), perm) && cfg.Notify) {
    auto [qctx, release] = base::WithTimeout(ctx, t_.permAsk);
    auto answer = cfg.Notify->AskPerm(qctx, techName, perm);
    release();
    // A missing answer, such as a timeout, counts as a refusal.
    r.allow = answer && *answer;
  }
  // When the agent already runs elevated, the permission is simply added. Otherwise the relaunch
  // must succeed, or the grant is withdrawn and its error kept for a notice.
  if (r.allow && perm == "elevate" && !cfg.Elevated) {
    auto h = elevate(ctx);
    r.allow = h.has_value();
    if (h) {
      r.then = std::move(*h);
    } else {
      r.err = h.error();
    }
  }
  // Hands the result to the session loop, which handles it in onPermResult.
  post(ctx, std::move(r));
}

std::optional<base::Status> runner::onPermResult(const base::Ctx&, permResult r) {
  // Destroying the jthread joins it. The asker has already posted, so the join is short.
  askers_.erase(r.perm);  // its asker has posted this and is ending
  if (r.allow) perms.add(r.perm);
  (void)send({{"t", "perm.answer"}, {"perm", r.perm}, {"allow", r.allow}});
  if (r.err) handler_->SendCtl({{"t", "notice"}, {"text", "Admin mode didn't start: " + r.err->Text()}});
  // A hand-over ends the session with carryOut's status, so PermsChanged and connected are
  // skipped.
  if (r.then) return carryOut(*r.then);
  handler_->PermsChanged();
  connected();
  return std::nullopt;
}

// Called off the loop. The request travels through the event queue with a one-slot reply queue,
// and the wait is bounded by t_.resume. A timeout becomes a readable message, and other errors
// pass through unchanged.
base::Result<std::string> runner::requestResume(const base::Ctx& ctx, const std::string& purpose) {
  auto reply = std::make_shared<base::Queue<resumeReply>>(1);
  if (auto s = events_->Push(ctx, resumeReq{purpose, reply}); !s) return base::Fail(s.error());
  auto got = reply->Pop(ctx, base::Clock::now() + t_.resume);
  if (!got) {
    if (got.error().Is(base::ErrTimeout)) return base::Fail("Tovrin didn't answer");
    return base::Fail(got.error());
  }
  return *got;
}

void runner::onResumeReq(resumeReq r) {
  // Only one resume request may be pending. A second one fails at once, and nothing is sent to the
  // broker.
  if (pending_) {
    r.reply->TryPush(base::Fail("already restarting"));
    return;
  }
  (void)send({{"t", "agent.resume"}, {"purpose", r.purpose}});
  pending_ = std::move(r);
}

void runner::onResumeReply(const msg& m) {
  // A reply with nothing pending is ignored.
  if (!pending_) return;
  if (m.T == "resume.ticket" && std::regex_match(m.Ticket, resumeRE)) {
    pending_->reply->TryPush(m.Ticket);
  } else {
    // The code is only taken from resume.error, so a malformed ticket yields empty parentheses.
    std::string code = m.T == "resume.error" ? m.Code : "";
    pending_->reply->TryPush(base::Fail("Tovrin couldn't set up the reconnect (" + code + ")"));
  }
  pending_.reset();
}

// The steps run in order: the platform check, the customer's confirmation, the ticket,
// PrepareResume, the audit, and finally the hand-over queued for the loop. An unknown mode gets
// the plain question, purpose "reboot", and no audit event.
base::Status runner::Reboot(const base::Ctx& ctx, const std::string& mode) {
  const Platform& p = cfg.Platform;
  if (!p.PrepareResume || !p.Restart) return base::Fail("restarting isn't supported on this computer yet");
  std::string question =
      "Restart your computer now?\n\nSave anything you're working on first. Mirra Connect will reconnect "
      "after you sign in again.";
  std::string purpose = "reboot";
  if (mode == "safe") {
    question =
        "Restart your computer in Safe Mode now?\n\nSave anything you're working on first. After you sign "
        "in, Mirra Connect reconnects and your PC goes back to normal mode on the next restart.";
    purpose = "safe_mode";
  } else if (mode == "exit_safe") {
    question = "Restart your computer normally now?";
  }
  // Having no notifier counts as the customer declining.
  if (!cfg.Notify || !cfg.Notify->Confirm(ctx, "Restart computer", question)) {
    return base::Fail("the customer chose not to restart");
  }
  auto ticket = requestResume(ctx, purpose);
  if (!ticket) return base::Fail(ticket.error());
  if (auto s = p.PrepareResume(*ticket, mode); !s) return s;
  static const std::map<std::string, std::string> events = {
      {"normal", "reboot"}, {"safe", "safe_mode_on"}, {"exit_safe", "safe_mode_off"}};
  if (auto it = events.find(mode); it != events.end()) audit(it->second, {{"mode", mode}});
  // Whatever keeps the restart from happening takes back the resume entry
  // and the boot mode; a Safe Mode setting left behind would catch every
  // later boot.
  auto undo = [p, mode] {
    if (p.CancelResume) p.CancelResume(mode);
  };
  // If Restart succeeds, the session still ends with ErrRebooting. If it fails, the preparation is
  // undone and the platform error returned.
  handover h{"rebooting",
             [p, undo]() -> base::Status {
               if (auto s = p.Restart(); !s) {
                 undo();
                 return s;
               }
               return base::Fail(ErrRebooting);
             },
             undo};
  // A closed queue means the session already ended, so the preparation is undone here.
  if (auto s = events_->Push(ctx, std::move(h)); !s) {
    undo();
    return s;
  }
  return {};
}

base::Result<handover> runner::elevate(const base::Ctx& ctx) {
  if (!cfg.Platform.RelaunchElevated) return base::Fail("relaunching as administrator isn't supported here");
  auto ticket = requestResume(ctx, "elevate");
  if (!ticket) return base::Fail(ticket.error());
  if (auto s = cfg.Platform.RelaunchElevated(*ticket); !s) return base::Fail(s.error());
  audit("elevated", base::Json::object());
  // The elevated copy is already starting: nothing to take back.
  return handover{"elevating", []() -> base::Status { return base::Fail(ErrHandedOver); }, nullptr};
}

// Once the session loop has returned nothing reads the event queue: it
// refuses further events, and hand-overs already in it are undone.
void runner::closeEvents() {
  // Closing before draining means no hand-over can be pushed after the drain and left without an
  // undo.
  events_->Close();
  while (auto ev = events_->TryPop()) {
    if (auto* h = std::get_if<handover>(&*ev); h && h->undo) h->undo();
  }
}

base::Status runner::carryOut(const handover& h) {
  (void)send({{"t", "session.end"}, {"reason", h.reason}});
  closePeer();
  return h.then();
}

}  // namespace tovc::session
