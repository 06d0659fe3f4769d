/*
 * Adapts the session runner to the control handler's dependency record. Small view classes forward
 * the handler's permission, UI and power calls to the runner's permission set, the configured
 * front end and the runner. handlerDeps fills the remaining fields with closures and with
 * abilities copied from the configuration. Most closures capture the runner by reference and fetch
 * the current transport on each call, so they act on whichever peer is current when called.
 */
#include "session/bridge.h"

#include "control/files.h"

namespace tovc::session {

namespace {

// Keeps a reference to the runner's permission set, so the handler sees later changes to it.
class permsView : public control::Perms {
 public:
  explicit permsView(permSet& p) : p_(p) {}
  bool Has(const std::string& perm) override { return p_.Has(perm); }
  std::vector<std::string> List() override { return p_.List(); }

 private:
  permSet& p_;
};

// Every front end offers the handler's three operations.
class uiView : public control::UI {
 public:
  explicit uiView(std::shared_ptr<session::UI> ui) : ui_(std::move(ui)) {}
  void Activity(const std::string& text) override { ui_->Activity(text); }
  void Chat(const std::string& from, const std::string& text) override { ui_->Chat(from, text); }
  bool Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) override {
    return ui_->Confirm(ctx, title, question);
  }

 private:
  std::shared_ptr<session::UI> ui_;
};

class powerView : public control::Power {
 public:
  explicit powerView(runner& r) : r_(r) {}
  base::Status Reboot(const base::Ctx& ctx, const std::string& mode) override { return r_.Reboot(ctx, mode); }

 private:
  runner& r_;
};

}  // namespace

control::Deps handlerDeps(runner& r, const grant::Claims& claims) {
  const Config& cfg = r.cfg;
  control::Deps d;
  d.Perms = std::make_shared<permsView>(r.perms);
  if (cfg.Notify) d.UI = std::make_shared<uiView>(cfg.Notify);
  // With no current transport, Send fails with "not connected" at once; nothing is queued.
  d.Send = [&r](std::string_view label, std::span<const std::uint8_t> data, bool text) -> base::Status {
    auto tr = r.current();
    if (!tr) return base::Fail("not connected");
    return tr->Send(label, data, text);
  };
  d.WaitRoom = [&r](const base::Ctx& ctx, std::string_view label) -> base::Status {
    auto tr = r.current();
    if (!tr) return base::Fail("not connected");
    // Only a transport that is also a BulkFlow can wait for channel room; any other connected
    // transport returns success at once.
    auto* flow = dynamic_cast<BulkFlow*>(tr.get());
    return flow ? flow->WaitChannelRoom(ctx, label) : base::Status{};
  };
  d.FileRate = [&r]() -> std::int64_t {
    // dynamic_cast of a null pointer yields null, so with no transport the rate is 0 as well.
    auto* flow = dynamic_cast<BulkFlow*>(r.current().get());
    return flow ? flow->BulkRate() : 0;
  };
  d.Audit = [&r](const std::string& event, const base::Json& detail) { r.audit(event, detail); };
  d.Input = cfg.Input;
  d.Clipboard = cfg.Clipboard;
  d.Tools = cfg.Tools;
  d.Shell = cfg.Shell;
  d.Laser = cfg.Laser;
  d.Screen = std::dynamic_pointer_cast<capture::MultiMonitor>(cfg.Source);
  // Power is offered only when the platform can restart; otherwise the field stays empty.
  if (cfg.Platform.Restart) d.Power = std::make_shared<powerView>(r);
  d.Files = r.files_;
  d.TechName = claims.Tech.Name;
  d.Info = {{"os", cfg.OS}, {"version", cfg.Version}, {"elevated", cfg.Elevated}};
  // The closures below capture lv by value, so they share the runner's live_ and do not go through
  // the runner to reach it.
  auto lv = r.live_;
  d.Paused = [lv] { return lv->paused.load(); };
  d.Asking = [&r] { return r.questionOpen(); };
  // Only the "pointer" feature has an effect; other feature names are ignored.
  d.OnHello = [&r, lv](const std::vector<std::string>& features) {
    for (const auto& f : features) {
      if (f == "pointer") {
        lv->pointerLocal = true;
        r.pointerInFrame();
      }
    }
  };
  d.OnQuality = [&r, lv](const std::string& name) {
    lv->setPreset(name);
    r.audit("quality", {{"preset", name}});
  };
  return d;
}

}  // namespace tovc::session
