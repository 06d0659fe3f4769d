// The program's WebRTC transport on Linux: GStreamer's webrtcbin.
#include "entry.h"
#include "rtc/rtc.h"

namespace tovc {

session::NewTransportFunc transportMaker() {
  return [] { return base::Result<std::shared_ptr<session::Transport>>(rtc::New()); };
}

}  // namespace tovc
