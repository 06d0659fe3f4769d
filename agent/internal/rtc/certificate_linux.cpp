// The certificate with OpenSSL.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

#include "rtc/certificate.h"

namespace tovc::rtc {
namespace {

// Calls the matching OpenSSL free function, so each handle below is released on every return path.
template <class T, void (*F)(T*)>
struct freer {
  void operator()(T* p) const { F(p); }
};
using pkeyPtr = std::unique_ptr<EVP_PKEY, freer<EVP_PKEY, EVP_PKEY_free>>;
using x509Ptr = std::unique_ptr<X509, freer<X509, X509_free>>;
using bioPtr = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;
using bnPtr = std::unique_ptr<BIGNUM, freer<BIGNUM, BN_free>>;

// Seconds in a day, the unit X509_gmtime_adj offsets by.
constexpr long day = 24 * 60 * 60;

// What `write` puts into a memory BIO; empty when it fails.
template <class Write>
std::string pem(Write write) {
  bioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's own buffer without copying, and n is its length.
  long n = BIO_get_mem_data(bio.get(), &data);
  std::string out(data, static_cast<std::size_t>(n));
  // The key's text also sat in the BIO's buffer.
  OPENSSL_cleanse(data, static_cast<std::size_t>(n));
  return out;
}

// Stops at the first failing step. The subject name is also set as the issuer name, and the
// signature is made last, after every field is in place.
bool fill(X509* cert, EVP_PKEY* key) {
  bnPtr serial(BN_new());
  X509_NAME* name = X509_get_subject_name(cert);
  // At most 63 random bits, so the serial is non-negative and fits in eight bytes.
  return serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr &&
         X509_set_version(cert, X509_VERSION_3) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert), -day) &&
         X509_gmtime_adj(X509_getm_notAfter(cert), 30 * day) &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>("Mirra Connect"), -1, -1,
                                    0) == 1 &&
         X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1 &&
         X509_sign(cert, key, EVP_sha256()) > 0;
}

std::string fingerprintOf(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // n is the digest length that OpenSSL reports, 32 for SHA-256.
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
  return FingerprintText(md, n);
}

}  // namespace

base::Result<CertificatePtr> MakeCertificate() {
  // A P-256 key in one call; null on failure.
  pkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return base::Fail("certificate: no P-256 key could be made");
  x509Ptr cert(X509_new());
  if (!cert || !fill(cert.get(), key.get())) return base::Fail("certificate: signing failed");
  auto c = std::make_shared<Certificate>();
  c->certPEM = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  c->keyPEM = pem(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  c->fingerprint = fingerprintOf(cert.get());
  // pem and fingerprintOf return empty text on failure, so an empty field means that step failed.
  if (c->certPEM.empty() || c->keyPEM.empty() || c->fingerprint.empty()) {
    return base::Fail("certificate: it could not be written out");
  }
  return CertificatePtr(std::move(c));
}

}  // namespace tovc::rtc
