// The transport backends that the contract tests run against: each one
// that was built (webrtcbin on Linux, libdatachannel where its libraries
// are given).
#pragma once

#include <chrono>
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
  // A transport that gives up on a peer silent for `silentLimit`: a short
  // limit for webrtcbin, where the watch is ours; libdatachannel's ICE agent
  // (libjuice) keeps consent freshness's 30 s.
  std::function<std::shared_ptr<session::Transport>()> makeImpatient;
  std::chrono::milliseconds silentLimit;
};

inline std::vector<Backend> Backends() {
  using namespace std::chrono_literals;
  std::vector<Backend> all;
#if TOVC_HAVE_WEBRTCBIN
  all.push_back({"webrtcbin", [] { return New(); }, [] { return New(6s); }, 6s});
#endif
#if TOVC_HAVE_LIBDATACHANNEL
  all.push_back({"libdatachannel", [] { return NewLibDataChannel(); }, [] { return NewLibDataChannel(); },
                 silentPeerLimit});
#endif
  return all;
}

}  // namespace tovc::rtc::testing
