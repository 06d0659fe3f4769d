// The TLS client on Linux: OpenSSL, verifying against the system's trust
// store and the configuration's extra authorities.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "wsclient/opensslsession.h"

namespace tovc::wsclient {

using base::Fail;
using base::Result;
using base::Status;

namespace {

struct SSLCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SSLCtxPtr = std::unique_ptr<SSL_CTX, SSLCtxFree>;

bool isIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

Status addCAPem(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return Fail(TLSError("tls: CA certificates"));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    added += X509_STORE_add_cert(store, cert) == 1;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the PEM text is reported as an error
  if (added == 0) return Fail("tls: no usable certificate in the CA PEM");
  return {};
}

// A client context that verifies the chain (TLS 1.2 at least) against the
// system store and whatever `conf` adds.
Result<SSLCtxPtr> clientContext(const TLSConfig* conf) {
  SSLCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fail(TLSError("tls"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if ((!conf || conf->SystemRoots) && SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return Fail(TLSError("tls: system trust store"));
  }
  if (conf && !conf->ExtraCAPem.empty()) {
    if (auto s = addCAPem(ctx.get(), conf->ExtraCAPem); !s) return std::unexpected(s.error());
  }
  if (conf && !conf->ExtraCAFile.empty() &&
      SSL_CTX_load_verify_locations(ctx.get(), conf->ExtraCAFile.c_str(), nullptr) != 1) {
    return Fail(TLSError("tls: CA file " + conf->ExtraCAFile));
  }
  return ctx;
}

}  // namespace

Result<std::unique_ptr<TLSSession>> NewClientSession(Socket& s, const TLSConfig* conf,
                                                     const std::string& host) {
  auto ctx = clientContext(conf);
  if (!ctx) return std::unexpected(ctx.error());
  SSL* ssl = SSL_new(ctx->get());  // takes its own reference on the context
  if (!ssl) return Fail(TLSError("tls"));
  bool ok = isIPLiteral(host)
                ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  if (!ok) {
    SSL_free(ssl);
    return Fail(TLSError("tls: server name " + host));
  }
  return NewOpenSSLSession(s, ssl, true);
}

}  // namespace tovc::wsclient
