// The DTLS certificate of the agent's peer connections: self-signed, on an
// ECDSA P-256 key, as browsers make their own. One is made per run, on a
// thread of its own as the program starts, so that no connection waits for
// a key to be made; every connection of the run presents it (the console
// checks it against the fingerprint in our offer, nothing more). The key
// lives in memory only and is wiped when the certificate ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"

namespace tovc::rtc {

struct Certificate {
  std::string certPEM;  // "-----BEGIN CERTIFICATE-----" …
  std::string keyPEM;   // PKCS #8 or SEC 1, unencrypted: never log, show or store it
  // The SHA-256 of the certificate's DER form, as SDP's a=fingerprint writes
  // it: upper-case hex byte pairs joined by ':'.
  std::string fingerprint;

  Certificate() = default;
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  ~Certificate();
};
using CertificatePtr = std::shared_ptr<const Certificate>;

// Makes a certificate valid from a day ago for 30 days, with a random serial
// number (the platform's library: OpenSSL on Linux, Mbed TLS on Windows).
base::Result<CertificatePtr> MakeCertificate();

// Overwrites a secret's text with zeros before it is freed.
void Wipe(std::string& secret);

// A digest as a=fingerprint writes it: upper-case hex byte pairs joined by ':'.
std::string FingerprintText(const unsigned char* digest, std::size_t n);

// The certificate being made on a thread that the maker owns and joins when
// it ends; Get waits for it. Shared by every transport of a run.
class CertificateMaker {
 public:
  CertificateMaker();
  ~CertificateMaker();
  CertificateMaker(const CertificateMaker&) = delete;
  CertificateMaker& operator=(const CertificateMaker&) = delete;

  // The certificate, or the error that making it gave; the error of `ctx`
  // when it ends first.
  base::Result<CertificatePtr> Get(const base::Ctx& ctx);

 private:
  base::Result<CertificatePtr> made_;  // written once, before ready_ closes
  std::shared_ptr<base::Queue<bool>> ready_;
  std::jthread thread_;
};

}  // namespace tovc::rtc
