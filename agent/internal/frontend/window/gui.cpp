#include "frontend/window/gui.h"

#include <cstdlib>
#include <thread>

#include "frontend/appui/host.h"
#include "frontend/shared/join.h"
#include "frontend/window/fallback.h"
#include "session/errors.h"
#include "session/session.h"

namespace tovc {

const std::string devWarning = TOVC_DEV_WARNING;
const base::Error errPlain = base::Error::New("plain window asked for");

namespace {

constexpr auto handOverClose = std::chrono::seconds(4);

// Runs `body` with the web-view window until it has closed; fails at once
// when the web view isn't to be used or can't open.
base::Result<int> withWebView(const std::string& title, bool elevated, const appui::Body& body,
                              const appui::PageLost& lost) {
  if (plainWanted(std::getenv("MIRRA_CONNECT_PLAIN"))) return base::Fail(errPlain);
  return appui::Run(title, elevated, body, lost);
}

// A context that ends when the window closes, and the thread that watches
// for it (joined by the caller once the window has closed).
std::pair<base::Ctx, std::jthread> closeWatch(const std::shared_ptr<window>& w) {
  auto [closed, markClosed] = base::WithCancel(base::Background());
  std::jthread watcher([done = w->Done(), markClosed] {
    (void)done->Pop(base::Background());  // returns once the queue is closed
    markClosed();
  });
  return {closed, std::move(watcher)};
}

}  // namespace

std::string windowTitle(const std::string& dev) {
  std::string title = "Mirra Connect \u2014 Tovrin";
  if (!dev.empty()) title += " (DEVELOPMENT BUILD)";
  return title;
}

bool plainWanted(const char* value) { return value && std::string_view(value) == "1"; }

int runGUI(session::Config cfg, bool autoJoin) {
  std::string title = windowTitle(devWarning);
  // A lost page moves the front end to the fall-back; the session goes on.
  auto front = std::make_shared<movingWindow>();
  auto moveAway = [&] {
    if (auto next = fallbackWindow(title)) front->MoveTo(next);
  };
  auto status = withWebView(
      title, cfg.Elevated,
      [&](std::shared_ptr<appui::App> app) {
        front->Begin(std::make_shared<windowOf<appui::App>>(app));
        return runWindow(front, app, autoJoin, cfg, session::Run);
      },
      moveAway);
  if (!status) return withoutWebView(std::move(cfg), autoJoin, title);
  return *status;
}

int runWindow(const std::shared_ptr<window>& w, const std::shared_ptr<appui::App>& app, bool autoJoin,
              session::Config cfg, const sessionRunner& run, const std::string& dev) {
  if (app) {
    app->Version(cfg.Version);
    if (!dev.empty()) app->DevNotice(dev);
  }
  cfg.Notify = w;
  cfg.Consent = w;
  if (autoJoin) {
    w->HideCodeEntry();
    w->Status("Connecting to Tovrin\u2026");
  } else {
    w->ShowCodeEntry(dev.empty() ? "Only use Mirra Connect while you are talking to Tovrin." : dev);
  }
  auto [closed, watcher] = closeWatch(w);
  for (bool first = true;; first = false) {
    if (!(first && autoJoin)) {
      auto code = w->Codes()->Pop(closed);
      if (!code) return 0;  // the window closed
      cfg.Code = *code;
      cfg.Ticket.clear();
      cfg.Resume = false;
    }
    // Ending the session from the window and closing the window both cancel it.
    auto [ctx, cancel] = base::WithCancel(closed);
    w->OnEnd(cancel);
    auto result = std::make_shared<base::Queue<base::Status>>(1);
    std::jthread session([&run, ctx, cfg, result] { (void)result->TryPush(run(ctx, cfg)); });
    auto ended = result->Pop(closed);
    if (!ended) {
      cancel();
      session.join();
      w->OnEnd(nullptr);
      return 0;
    }
    session.join();
    base::Status err = *ended;
    auto [msg, exit] = outcome(err, ctx);
    bool canceled = ctx->Done() || (!err && err.error().Is(base::ErrCanceled));
    cancel();
    w->OnEnd(nullptr);

    if (exit) {
      w->Ended(msg);
      if (!app) {
        w->Message("Mirra Connect", msg);
        w->Close();
      }
      if (!err && err.error().Is(session::ErrHandedOver) &&
          !closed->WaitUntil(base::Clock::now() + handOverClose))
        w->Close();
      closed->Wait();
      return 0;
    }
    if (app && (err || canceled)) {
      w->Ended(msg);  // the ended screen offers another code
    } else {
      w->ShowCodeEntry(msg);
    }
  }
}

}  // namespace tovc
