// The certificate with Mbed TLS, which the program's WebRTC stack links.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/utctext.h"
#include "rtc/certificate.h"

namespace tovc::rtc {
namespace {

// Everything one certificate needs from Mbed TLS, freed together.
struct parts {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_pk_context key;
  mbedtls_x509write_cert crt;
  // Every context is set up before any use, so the destructor can free all of them even when fill
  // stops early.
  parts() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_pk_init(&key);
    mbedtls_x509write_crt_init(&crt);
  }
  ~parts() {
    // Freed in the reverse order of setup.
    mbedtls_x509write_crt_free(&crt);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
  parts(const parts&) = delete;
  parts& operator=(const parts&) = delete;
};

// Seeds the DRBG, makes a P-256 key and an 8-byte serial, then sets the fields the writer needs;
// the signature itself is made later by mbedtls_x509write_crt_der.
bool fill(parts& p) {
  unsigned char serial[8];
  auto rng = mbedtls_ctr_drbg_random;
  if (mbedtls_ctr_drbg_seed(&p.drbg, mbedtls_entropy_func, &p.entropy, nullptr, 0) != 0 ||
      mbedtls_pk_setup(&p.key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
      mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(p.key), rng, &p.drbg) != 0 ||
      rng(&p.drbg, serial, sizeof serial) != 0) {
    return false;
  }
  serial[0] &= 0x7f;  // a positive number
  mbedtls_x509write_crt_set_version(&p.crt, MBEDTLS_X509_CRT_VERSION_3);
  mbedtls_x509write_crt_set_md_alg(&p.crt, MBEDTLS_MD_SHA256);
  mbedtls_x509write_crt_set_subject_key(&p.crt, &p.key);
  // The same key is both subject and issuer key, so the certificate is self-signed.
  mbedtls_x509write_crt_set_issuer_key(&p.crt, &p.key);
  const auto now = std::chrono::system_clock::now();
  // Valid from a day ago to 30 days ahead, as UTC text that set_validity takes.
  const std::string from = base::UTCStamp(now - std::chrono::days(1));
  const std::string until = base::UTCStamp(now + std::chrono::days(30));
  return mbedtls_x509write_crt_set_subject_name(&p.crt, "CN=Mirra Connect") == 0 &&
         mbedtls_x509write_crt_set_issuer_name(&p.crt, "CN=Mirra Connect") == 0 &&
         mbedtls_x509write_crt_set_validity(&p.crt, from.c_str(), until.c_str()) == 0 &&
         mbedtls_x509write_crt_set_serial_raw(&p.crt, serial, sizeof serial) == 0;
}

std::string fingerprintOf(const std::vector<unsigned char>& der) {
  unsigned char md[32];
  // The last argument 0 selects SHA-256 rather than SHA-224.
  if (mbedtls_sha256(der.data(), der.size(), md, 0) != 0) return {};
  return FingerprintText(md, sizeof md);
}

}  // namespace

base::Result<CertificatePtr> MakeCertificate() {
  psa_crypto_init();  // key writing goes through PSA; idempotent
  parts p;
  if (!fill(p)) return base::Fail("certificate: no P-256 key could be made");
  std::vector<unsigned char> buf(4096);
  // The DER form is written at the end of the buffer.
  int n = mbedtls_x509write_crt_der(&p.crt, buf.data(), buf.size(), mbedtls_ctr_drbg_random, &p.drbg);
  if (n <= 0) return base::Fail("certificate: signing failed");
  // n is the DER length; the bytes are copied out before buf is reused for the PEM text.
  std::vector<unsigned char> der(buf.end() - n, buf.end());
  auto c = std::make_shared<Certificate>();
  c->fingerprint = fingerprintOf(der);
  // From the same DER: a second signature need not be the same bytes.
  std::size_t len = 0;
  // The PEM text overwrites buf from its start and ends in a NUL, which the string copy below
  // relies on.
  if (mbedtls_pem_write_buffer("-----BEGIN CERTIFICATE-----\n", "-----END CERTIFICATE-----\n", der.data(),
                               der.size(), buf.data(), buf.size(), &len) != 0) {
    return base::Fail("certificate: it could not be written out");
  }
  c->certPEM = reinterpret_cast<const char*>(buf.data());
  // The key's PEM overwrites the certificate's text in buf, which has already been copied, and
  // also ends in a NUL.
  bool keyOK = mbedtls_pk_write_key_pem(&p.key, buf.data(), buf.size()) == 0;
  if (keyOK) c->keyPEM = reinterpret_cast<const char*>(buf.data());
  // buf may hold the key's text, so it is zeroed whether or not writing the key succeeded.
  mbedtls_platform_zeroize(buf.data(), buf.size());
  // This failure return comes after the zeroing, so no path leaves the key's text in buf.
  if (!keyOK || c->fingerprint.empty()) return base::Fail("certificate: it could not be written out");
  return CertificatePtr(std::move(c));
}

}  // namespace tovc::rtc
