// The Linux program's WebRTC stack, chosen at start-up by the environment
// variable TOVC_TRANSPORT: "webrtcbin" (GStreamer, the default) or "dc"
// (libdatachannel, the Windows program's stack), so both can be measured
// with the same program.
#pragma once

#include "base/error.h"
#include "session/transport.h"

namespace tovc {

inline constexpr const char* transportVariable = "TOVC_TRANSPORT";

// The transport maker for the variable's value (null or empty: the
// default); an unknown value, or "dc" in a build without libdatachannel, is
// an error that says why.
base::Result<session::NewTransportFunc> transportFor(const char* choice);

}  // namespace tovc
