// The peer transport on libdatachannel (over Mbed TLS): the same transport
// as on webrtcbin (rtc.h), with the estimator fed through the stack's
// media-handler chain. The stack runs every callback on its own threads;
// they only offer to queues and signals, or feed the estimator under its own
// lock.
#pragma once

#include <memory>

#include "rtc/certificate.h"
#include "session/transport.h"

namespace tovc::rtc {

// Makes a transport with its queues and signals ready. The result also
// implements session::BitrateTarget. `certs` gives the DTLS certificate;
// without it the stack makes its own.
std::shared_ptr<session::Transport> NewLibDataChannel(std::shared_ptr<CertificateMaker> certs = nullptr);

}  // namespace tovc::rtc
