// The program's WebRTC transport on Windows: libdatachannel over Mbed TLS.
#include "entry.h"
#include "rtc/libdatachannel.h"

namespace tovc {

base::Result<session::NewTransportFunc> transportMaker() {
  return [] { return base::Result<std::shared_ptr<session::Transport>>(rtc::NewLibDataChannel()); };
}

}  // namespace tovc
