/*
 * Provides a client TLS configuration trusting only the test authority, and the process-wide test
 * PKI built once.
 */
#include "wstest/pki.h"

namespace tovc::wstest {

std::shared_ptr<const wsclient::TLSConfig> TestPKI::ClientConfig() const {
  auto c = std::make_shared<wsclient::TLSConfig>();
  c->ExtraCAPem = caPem;
  c->SystemRoots = false;
  return c;
}

const TestPKI& PKI() {
  static const TestPKI p = MakeTestPKI();
  return p;
}

}  // namespace tovc::wstest
