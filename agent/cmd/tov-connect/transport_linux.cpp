// The program's WebRTC transport on Linux: GStreamer's webrtcbin, or
// libdatachannel when the build has it and TOVC_TRANSPORT asks for it.
#include "transport_linux.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "entry.h"
#include "rtc/libdatachannel.h"
#include "rtc/rtc.h"

namespace tovc {
namespace {

// Both stacks take the run's certificate from `certs`, which starts making
// it now, as the program starts; the last transport maker joins its thread.
session::NewTransportFunc webrtcbin(std::shared_ptr<rtc::CertificateMaker> certs) {
  return [certs] {
    return base::Result<std::shared_ptr<session::Transport>>(rtc::New(rtc::silentPeerLimit, certs));
  };
}

base::Result<session::NewTransportFunc> libdatachannel(std::shared_ptr<rtc::CertificateMaker> certs) {
#if TOVC_HAVE_LIBDATACHANNEL
  return [certs] { return base::Result<std::shared_ptr<session::Transport>>(rtc::NewLibDataChannel(certs)); };
#else
  (void)certs;
  return base::Fail(
      std::string(transportVariable) +
      "=dc: this build has no libdatachannel (its libraries were not found when it was configured)");
#endif
}

}  // namespace

base::Result<session::NewTransportFunc> transportFor(const char* choice) {
  std::string_view value = choice ? choice : "";
  if (value.empty() || value == "webrtcbin") return webrtcbin(std::make_shared<rtc::CertificateMaker>());
  if (value == "dc") return libdatachannel(std::make_shared<rtc::CertificateMaker>());
  return base::Fail(std::string(transportVariable) + "=" + std::string(value) +
                    " is not a transport: use webrtcbin or dc");
}

base::Result<session::NewTransportFunc> transportMaker() {
  return transportFor(std::getenv(transportVariable));
}

}  // namespace tovc
