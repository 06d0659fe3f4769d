// The test server's side of TLS, over the platform's test TLS library
// (OpenSSL on Linux, Mbed TLS in the Windows build).
#pragma once

#include <memory>

#include "wsclient/socket.h"
#include "wstest/pki.h"

namespace tovc::wstest {

class ServerTLS {
 public:
  virtual ~ServerTLS() = default;
  // A server session over `s`, presenting the certificate.
  virtual base::Result<std::unique_ptr<wsclient::TLSSession>> NewSession(wsclient::Socket& s) = 0;
};

base::Result<std::unique_ptr<ServerTLS>> NewServerTLS(const CertKey& ck);

}  // namespace tovc::wstest
