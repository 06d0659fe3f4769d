/*
 * Wipes secrets, formats digests for a=fingerprint, and makes the run's certificate on a
 * background thread; Get hands out the result once that thread has finished.
 */
#include "rtc/certificate.h"

#include <algorithm>
#include <cstdio>

namespace tovc::rtc {

void Wipe(std::string& secret) {
  // Through a volatile pointer, so that the stores are not dropped as dead.
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

Certificate::~Certificate() { Wipe(keyPEM); }

std::string FingerprintText(const unsigned char* digest, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char hex[4];
    // The first byte has no leading ':'; for example, {0xAB, 0x01} gives "AB:01". Four chars hold
    // ":XX" and its terminator.
    std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
    out += hex;
  }
  return out;
}

CertificateMaker::CertificateMaker()
    : made_(base::Fail("not made yet")), ready_(std::make_shared<base::Queue<bool>>(1)), thread_([this] {
        made_ = MakeCertificate();
        // Closing, rather than pushing, lets every Get that waits now or later return, since Pop
        // on a closed queue fails at once.
        ready_->Close();
      }) {}

CertificateMaker::~CertificateMaker() = default;  // thread_ joins

base::Result<CertificatePtr> CertificateMaker::Get(const base::Ctx& ctx) {
  auto r = ready_->Pop(ctx);
  // A closed queue means made_ is set; any other error, such as ctx ending, is passed on.
  if (!r && !r.error().Is(base::ErrQueueClosed)) return base::Fail(r.error());
  return made_;
}

}  // namespace tovc::rtc
