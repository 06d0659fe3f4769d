// The first peer transport, made and prepared while the customer reads the
// consent question, so that the connection starts as soon as they allow.
#pragma once

#include <memory>
#include <thread>

#include "base/context.h"
#include "session/transport.h"

namespace tovc::session {

// Owns the transport until it is taken and the thread that prepares it.
// Ending it cancels and joins that thread and closes a transport nobody
// took: after a decline or a cancel nothing of it is left.
class earlyPeer {
 public:
  earlyPeer(const base::Ctx& ctx, const NewTransportFunc& make);
  ~earlyPeer();
  earlyPeer(const earlyPeer&) = delete;
  earlyPeer& operator=(const earlyPeer&) = delete;

  // The prepared transport, once preparing has ended; null when none could
  // be made or preparing failed (it is closed then), so that the caller
  // makes one as usual. Only the first call gives it.
  std::shared_ptr<Transport> take();

 private:
  base::CancelFunc cancel_;
  std::shared_ptr<Transport> tr_;
  bool ok_ = false;
  std::jthread prep_;
};

}  // namespace tovc::session
