// Certificates for TLS tests, made afresh in each test process (with OpenSSL,
// or Mbed TLS in the Windows build) and never written to disk: a test authority, a server certificate that it
// signs for 127.0.0.1, ::1 and localhost, one it signs for another name, and
// one for 127.0.0.1 signed by an authority nobody trusts.
#pragma once

#include <memory>
#include <string>

#include "wsclient/wsclient.h"

namespace tovc::wstest {

struct CertKey {
  std::string certPem;
  std::string keyPem;
};

struct TestPKI {
  std::string caPem;      // the trusted test authority
  CertKey server;         // 127.0.0.1, ::1, localhost — signed by caPem
  CertKey wrongName;      // "other.invalid" only — signed by caPem
  CertKey unknownIssuer;  // 127.0.0.1, localhost — signed by an unrelated authority

  // A client configuration that trusts only the test authority.
  std::shared_ptr<const wsclient::TLSConfig> ClientConfig() const;
};

// Made once per process on first use (key generation takes a moment).
const TestPKI& PKI();

// The backend's maker of a fresh set; PKI() keeps the one it made.
TestPKI MakeTestPKI();

}  // namespace tovc::wstest
