// The transport backends that the contract tests run against: each one
// that was built (webrtcbin on Linux, libdatachannel where its libraries
// are given).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc/rtc.h"
#include "session/transport.h"
#if TOVC_HAVE_LIBDATACHANNEL
#include "rtc/libdatachannel.h"
#endif

namespace tovc::rtc::testing {

struct Backend {
  std::string name;
  std::function<std::shared_ptr<session::Transport>()> make;
};

inline std::vector<Backend> Backends() {
  std::vector<Backend> all;
#if TOVC_HAVE_WEBRTCBIN
  all.push_back({"webrtcbin", New});
#endif
#if TOVC_HAVE_LIBDATACHANNEL
  all.push_back({"libdatachannel", NewLibDataChannel});
#endif
  return all;
}

}  // namespace tovc::rtc::testing
