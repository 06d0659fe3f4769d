/*
 * Builds the same test PKI with OpenSSL: P-256 keys, SHA-256 signatures, and X.509 v3 certificates
 * valid from a day ago to a day ahead. issue() makes an authority when altNames is null and a
 * server leaf otherwise, signing with the issuer's key or with its own. Issued holds a raw key and
 * certificate until takePem renders both to PEM and frees them. MakeTestPKI keeps the two
 * authorities alive until every leaf they sign is made, then frees them.
 */
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "wstest/pki.h"

namespace tovc::wstest {

namespace {

struct Issued {
  EVP_PKEY* key;
  X509* cert;
};

void check(bool ok, const char* what) {
  // Test set-up only: a failure here means the machine's OpenSSL is broken.
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The issuer and subject go into the extension context so that values such as "hash" can be
// computed. X509_add_ext adds a copy, so the built extension is freed here.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `cn` signed by `issuer` (self-signed when null), valid
// from a day ago for a day ahead.
Issued issue(const char* cn, const Issued* issuer, const char* altNames) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  X509* cert = X509_new();
  static long serial = 1;
  // The version is zero-based: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // 86400 seconds: valid from one day before now to one day after.
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer->cert : cert;
  // A self-signed certificate takes its own subject as issuer name.
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  X509_set_pubkey(cert, key);
  if (altNames) {
    addExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert, signer, NID_subject_alt_name, altNames);
    addExt(cert, signer, NID_ext_key_usage, "serverAuth");
  } else {
    addExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // The subject key identifier hashes the public key, which is set above.
  addExt(cert, signer, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, issuer ? issuer->key : key, EVP_sha256()) > 0, "sign");
  return {key, cert};
}

// The memory BIO owns the PEM text, which is copied into the string before the BIO is freed.
std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

CertKey takePem(Issued i) {
  CertKey out{pem(i.cert), pem(i.key)};
  X509_free(i.cert);
  EVP_PKEY_free(i.key);
  return out;
}

}  // namespace

TestPKI MakeTestPKI() {
  TestPKI p;
  Issued ca = issue("Mirra Connect test CA", nullptr, nullptr);
  Issued stranger = issue("Unknown test CA", nullptr, nullptr);
  p.caPem = pem(ca.cert);
  p.server = takePem(issue("127.0.0.1", &ca, "IP:127.0.0.1,IP:::1,DNS:localhost"));
  p.wrongName = takePem(issue("other.invalid", &ca, "DNS:other.invalid"));
  p.unknownIssuer = takePem(issue("127.0.0.1", &stranger, "IP:127.0.0.1,DNS:localhost"));
  // The results are discarded; takePem is called here only to free the authorities' keys and
  // certificates.
  takePem(ca);
  takePem(stranger);
  return p;
}

}  // namespace tovc::wstest
