// The program's WebRTC transport on Windows: libdatachannel over Mbed TLS.
#include "entry.h"
#include "rtc/libdatachannel.h"

namespace tovc {

// The run's certificate is made from now on, as the program starts; the last
// copy of the transport maker joins the thread that makes it.
base::Result<session::NewTransportFunc> transportMaker() {
  auto certs = std::make_shared<rtc::CertificateMaker>();
  return [certs] { return base::Result<std::shared_ptr<session::Transport>>(rtc::NewLibDataChannel(certs)); };
}

}  // namespace tovc
