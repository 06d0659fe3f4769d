/*
 * Generates the test authorities, server certificates and keys with Mbed TLS, held in memory only.
 * Every key is P-256 and every signature SHA-256. MakeTestPKI seeds one generator and passes it to
 * each key generation and signing. issue() builds an X.509 v3 certificate: an authority when given
 * no names, or a server leaf with alternative names and server authentication. It re-signs under a
 * new serial until both halves of the ECDSA signature are 32 bytes wide. Keys stay owned through
 * Key until their PEM is written.
 */
#include <mbedtls/asn1.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/utctext.h"
#include "wstest/mbedrng.h"
#include "wstest/pki.h"

namespace tovc::wstest {

namespace {

// Any non-zero Mbed TLS return throws with the step name and code, so callers can chain calls
// without checking each one.
void check(int rc, const char* what) {
  // Test set-up only: a failure here means the build's Mbed TLS is broken.
  if (rc != 0) throw std::runtime_error(std::string("test PKI: ") + what + " (" + std::to_string(rc) + ")");
}

// newKey allocates key objects with new, so the deleter frees Mbed TLS's internal state and then
// the object itself.
struct KeyFree {
  void operator()(mbedtls_pk_context* k) const {
    mbedtls_pk_free(k);
    delete k;
  }
};
using Key = std::unique_ptr<mbedtls_pk_context, KeyFree>;

// The key stays with the certificate so it can sign later certificates, and subject is reused as
// their issuer name.
struct Issued {
  Key key;
  std::string subject;
  std::string certPem;
};

// One name for the certificate: a DNS name, or an address in network order.
struct AltName {
  // type is an MBEDTLS_X509_SAN_* value. For an address, value holds the raw 4 or 16 bytes, not
  // text.
  int type;
  std::string value;
};

Key newKey(MbedRng& rng) {
  Key k(new mbedtls_pk_context);
  mbedtls_pk_init(k.get());
  check(mbedtls_pk_setup(k.get(), mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), "key");
  // Every key is an EC key on P-256, generated from the caller's generator.
  check(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(*k), MbedRng::Random, &rng), "key");
  return k;
}

// Wine's chain check lays an ECDSA signature's r and s end to end as they
// are encoded, so one with a leading zero byte (about one signature in 128)
// fails there as a bad signature. Mbed TLS signs deterministically, so such a
// certificate is made again with the next serial number.
bool fullWidthSignature(const std::string& pem) {
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  mbedtls_mpi r, s;
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  bool full = false;
  // For PEM input the parser needs the length to count the terminating NUL, hence size() + 1.
  if (mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1) ==
      0) {
    unsigned char* p = crt.MBEDTLS_PRIVATE(sig).p;  // no public accessor for the signature
    const unsigned char* end = p + crt.MBEDTLS_PRIVATE(sig).len;
    std::size_t len = 0;
    // The signature is a DER SEQUENCE of two INTEGERs, r and s. mbedtls_mpi_size counts bytes
    // without leading zeros, so an r or s whose top byte is zero measures 31 and the certificate
    // is refused. A parse failure also yields false, which makes issue() try again.
    full = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) == 0 &&
           mbedtls_asn1_get_mpi(&p, end, &r) == 0 && mbedtls_asn1_get_mpi(&p, end, &s) == 0 &&
           mbedtls_mpi_size(&r) == 32 && mbedtls_mpi_size(&s) == 32;
  }
  mbedtls_mpi_free(&s);
  mbedtls_mpi_free(&r);
  mbedtls_x509_crt_free(&crt);
  return full;
}

// A certificate for `cn` signed by `issuer` (self-signed when null), valid
// from a day ago for a day ahead; a leaf when it has names, else an
// authority.
Issued issue(MbedRng& rng, const char* cn, const Issued* issuer, const std::vector<AltName>& names) {
  // Shared across calls, so each retry and each later certificate takes the next serial.
  static unsigned char serial = 1;
  Issued out{newKey(rng), std::string("CN=") + cn, ""};
  mbedtls_x509write_cert crt;
  mbedtls_x509write_crt_init(&crt);
  mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
  mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
  mbedtls_x509write_crt_set_subject_key(&crt, out.key.get());
  // A self-signed certificate is signed by its own key and names itself as issuer.
  mbedtls_x509write_crt_set_issuer_key(&crt, issuer ? issuer->key.get() : out.key.get());
  check(mbedtls_x509write_crt_set_subject_name(&crt, out.subject.c_str()), "subject");
  check(mbedtls_x509write_crt_set_issuer_name(&crt, (issuer ? issuer->subject : out.subject).c_str()),
        "issuer");
  const auto now = std::chrono::system_clock::now();
  const std::string from = base::UTCStamp(now - std::chrono::days(1));
  const std::string until = base::UTCStamp(now + std::chrono::days(1));
  check(mbedtls_x509write_crt_set_validity(&crt, from.c_str(), until.c_str()), "validity");
  check(mbedtls_x509write_crt_set_subject_key_identifier(&crt), "key identifier");
  // Both identifiers come from the subject and issuer keys set above, so those must be set before
  // these calls.
  check(mbedtls_x509write_crt_set_authority_key_identifier(&crt), "authority key identifier");
  if (names.empty()) {
    // No names means an authority: CA true with no path length limit (-1), allowed to sign
    // certificates and CRLs.
    check(mbedtls_x509write_crt_set_basic_constraints(&crt, 1, -1), "constraints");
    check(mbedtls_x509write_crt_set_key_usage(&crt, MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN),
          "key usage");
  } else {
    // A leaf: not a CA, named by its alternative names and limited to server authentication.
    check(mbedtls_x509write_crt_set_basic_constraints(&crt, 0, -1), "constraints");
    // The names are chained as a linked list over the vector's nodes. The nodes point into names
    // without copying, so both must outlive the set call.
    std::vector<mbedtls_x509_san_list> sans(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      sans[i].node.type = names[i].type;
      sans[i].node.san.unstructured_name.p =
          reinterpret_cast<unsigned char*>(const_cast<char*>(names[i].value.data()));
      sans[i].node.san.unstructured_name.len = names[i].value.size();
      sans[i].next = i + 1 < names.size() ? &sans[i + 1] : nullptr;
    }
    check(mbedtls_x509write_crt_set_subject_alternative_name(&crt, sans.data()), "names");
    // A one-element OID sequence holding serverAuth.
    mbedtls_asn1_sequence serverAuth{};
    serverAuth.buf.tag = MBEDTLS_ASN1_OID;
    serverAuth.buf.p = reinterpret_cast<unsigned char*>(const_cast<char*>(MBEDTLS_OID_SERVER_AUTH));
    serverAuth.buf.len = MBEDTLS_OID_SIZE(MBEDTLS_OID_SERVER_AUTH);
    check(mbedtls_x509write_crt_set_ext_key_usage(&crt, &serverAuth), "extended key usage");
  }
  // The PEM is written NUL-terminated into this buffer, so the string copy below stops at the end
  // of the text.
  std::vector<unsigned char> buf(8192);
  int tries = 0;
  do {
    // After 64 signatures that are not full width, check(-1) throws.
    if (tries++ == 64) check(-1, "full-width signature");
    unsigned char sn[1] = {serial++};
    check(mbedtls_x509write_crt_set_serial_raw(&crt, sn, sizeof sn), "serial");
    // A new serial changes the signed bytes, so the next signature differs even though signing is
    // deterministic.
    check(mbedtls_x509write_crt_pem(&crt, buf.data(), buf.size(), MbedRng::Random, &rng), "sign");
    out.certPem = reinterpret_cast<const char*>(buf.data());
  } while (!fullWidthSignature(out.certPem));
  mbedtls_x509write_crt_free(&crt);
  return out;
}

std::string keyPem(const Issued& i) {
  // mbedtls_pk_write_key_pem NUL-terminates its output, so the buffer converts straight to a
  // string.
  std::vector<unsigned char> buf(4096);
  check(mbedtls_pk_write_key_pem(i.key.get(), buf.data(), buf.size()), "key PEM");
  return reinterpret_cast<const char*>(buf.data());
}

// Bytes in network order, e.g. {127, 0, 0, 1} for the IPv4 loopback.
AltName ip(std::initializer_list<unsigned char> bytes) {
  return {MBEDTLS_X509_SAN_IP_ADDRESS, std::string(bytes.begin(), bytes.end())};
}
AltName dns(const char* name) { return {MBEDTLS_X509_SAN_DNS_NAME, name}; }

}  // namespace

TestPKI MakeTestPKI() {
  // One generator serves every key and signature in this set.
  MbedRng rng;
  if (!rng.Ok()) throw std::runtime_error("test PKI: random generator");
  TestPKI p;
  // The two authorities are made first, because their keys sign the leaves; stranger signs only
  // unknownIssuer.
  Issued ca = issue(rng, "Mirra Connect test CA", nullptr, {});
  Issued stranger = issue(rng, "Unknown test CA", nullptr, {});
  AltName v4 = ip({127, 0, 0, 1});
  // Fifteen zero bytes then 1: the IPv6 loopback ::1.
  AltName v6 = ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  p.caPem = ca.certPem;
  Issued server = issue(rng, "127.0.0.1", &ca, {v4, v6, dns("localhost")});
  Issued wrongName = issue(rng, "other.invalid", &ca, {dns("other.invalid")});
  // It takes the server's IPv4 and localhost names but is signed by stranger, whose certificate is
  // never exported into the set.
  Issued unknownIssuer = issue(rng, "127.0.0.1", &stranger, {v4, dns("localhost")});
  p.server = {server.certPem, keyPem(server)};
  p.wrongName = {wrongName.certPem, keyPem(wrongName)};
  p.unknownIssuer = {unknownIssuer.certPem, keyPem(unknownIssuer)};
  return p;
}

}  // namespace tovc::wstest
