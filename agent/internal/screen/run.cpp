// The pipeline of one peer connection.
#include <thread>

#include "screen/pipeline.h"

namespace tovc::screen {

void Run(const base::Ctx& ctx, std::shared_ptr<Link> tr, const Deps& d) {
  auto status = [&d](const std::string& text) {
    if (d.status) d.status(text);
  };
  (void)tr->ScreenOpen()->Pop(ctx);  // closed once the channel is open
  if (ctx->Done()) return;
  if (!d.has || !d.has("view")) return;
  if (!d.source) {
    status("Screen capture failed: no screen source in this build");
    return;
  }
  if (auto s = d.source->Open(); !s) {
    status("Screen capture failed: " + s.error().Text());
    return;
  }
  // Pointer painting is set before the source's first frame is announced.
  PointerInFrame(d.source.get(), *d.lv);
  status("Your screen is being shared with " + d.techName +
         " from Tovrin. Close this window to end the session.");

  auto* watcher = dynamic_cast<capture::ChangeWatcher*>(d.source.get());
  // lv is captured by shared_ptr, so the callback outlives d.
  if (watcher) watcher->OnChange([lv = d.lv] { lv->poke(); });
  auto [pctx, cancel] = base::WithCancel(ctx);
  pipeline p(d, tr, tr->HasVideo() && bool(d.newVideo));
  {
    // The jthreads join at the end of the block, so Run returns only after both loops see pctx
    // end.
    std::jthread grab([&p, pctx] { grabber(p).run(pctx); });
    std::jthread send([&p, pctx] { sender(p).run(pctx); });
  }
  cancel();
  // Clearing the callback stops the source from poking a finished session.
  if (watcher) watcher->OnChange(nullptr);
}

}  // namespace tovc::screen
