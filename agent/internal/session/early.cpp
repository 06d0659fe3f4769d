/*
 * Starts preparing a transport on its own thread under a cancellable child context. take and the
 * destructor both join that thread before handing over or closing the transport.
 */
#include "session/early.h"

#include <utility>

namespace tovc::session {

earlyPeer::earlyPeer(const base::Ctx& ctx, const NewTransportFunc& make) {
  auto made = make ? make() : base::Result<std::shared_ptr<Transport>>(nullptr);
  // A missing factory, a failed make or a null transport leave tr_ empty, so take returns null and
  // the destructor has nothing to close.
  if (!made || !*made) return;
  tr_ = *made;
  auto [pctx, cancel] = base::WithCancel(ctx);
  cancel_ = cancel;
  // ok_ is written here and read only after the join in take.
  prep_ = std::jthread([this, pctx] { ok_ = tr_->Prepare(pctx).has_value(); });
}

earlyPeer::~earlyPeer() {
  if (cancel_) cancel_();
  if (prep_.joinable()) prep_.join();
  if (tr_) (void)tr_->Close();
}

std::shared_ptr<Transport> earlyPeer::take() {
  if (prep_.joinable()) prep_.join();
  // The exchange empties tr_, so a second take and the destructor see no transport.
  auto tr = std::exchange(tr_, nullptr);
  if (tr && !ok_) {
    (void)tr->Close();
    return nullptr;
  }
  return tr;
}

}  // namespace tovc::session
