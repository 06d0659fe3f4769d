/*
 * Implements the test server's TLS over OpenSSL. NewServerTLS loads the PEM certificate and key
 * into one SSL_CTX, and each NewSession makes an SSL object from that context and hands it to the
 * shared OpenSSL session wrapper.
 */
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "wsclient/opensslsession.h"
#include "wstest/servertls.h"

namespace tovc::wstest {

using base::Fail;
using base::Result;

namespace {

class OpenSSLServer final : public ServerTLS {
 public:
  explicit OpenSSLServer(SSL_CTX* ctx) : ctx_(ctx) {}
  ~OpenSSLServer() override { SSL_CTX_free(ctx_); }
  Result<std::unique_ptr<wsclient::TLSSession>> NewSession(wsclient::Socket& s) override {
    SSL* ssl = SSL_new(ctx_);
    if (!ssl) return Fail(wsclient::TLSError("tls"));
    return wsclient::NewOpenSSLSession(s, ssl, false);
  }

 private:
  SSL_CTX* ctx_;
};

}  // namespace

Result<std::unique_ptr<ServerTLS>> NewServerTLS(const CertKey& ck) {
  // Any null result or failed step, including SSL_CTX_new, collapses into one error. The parsed
  // certificate and key are freed right away, because SSL_CTX_use_certificate and
  // SSL_CTX_use_PrivateKey take their own references.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* certBio = BIO_new_mem_buf(ck.certPem.data(), static_cast<int>(ck.certPem.size()));
  BIO* keyBio = BIO_new_mem_buf(ck.keyPem.data(), static_cast<int>(ck.keyPem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  bool ok =
      ctx && cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!ok) {
    SSL_CTX_free(ctx);
    return Fail(wsclient::TLSError("tls"));
  }
  return std::make_unique<OpenSSLServer>(ctx);
}

}  // namespace tovc::wstest
