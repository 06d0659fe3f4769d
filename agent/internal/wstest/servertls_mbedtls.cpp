/*
 * Implements the test server's TLS over Mbed TLS. NewServerTLS parses the PEM certificate and key
 * once into an MbedServer, which owns them. Each NewSession builds an MbedSession with its own
 * config and context that point at the server's certificate and key, so the server has to outlive
 * its sessions. The session feeds Mbed TLS through send/recv callbacks over the socket's
 * TrySend/TryRecv, where moving zero bytes becomes want-write or want-read, and step() maps every
 * Mbed TLS return code to a Step or an error.
 */
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <optional>

#include "wstest/mbedrng.h"
#include "wstest/servertls.h"

namespace tovc::wstest {

using base::Error;
using base::Fail;
using base::Result;
using wsclient::Step;
using wsclient::Want;

namespace {

// mbedtls_strerror writes at most the 160-byte buffer, so long messages are cut short.
Error mbedError(int rc) {
  char text[160];
  mbedtls_strerror(rc, text, sizeof text);
  return Error::New(std::string("tls: ") + text);
}

class MbedSession final : public wsclient::TLSSession {
 public:
  // Each setup step runs only if the previous one returned 0, and the first failure code stays in
  // setup_ for Handshake to report, since a constructor cannot return it.
  MbedSession(wsclient::Socket& s, mbedtls_x509_crt* cert, mbedtls_pk_context* key) : s_(s) {
    mbedtls_ssl_config_init(&conf_);
    mbedtls_ssl_init(&ssl_);
    setup_ = mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (setup_ == 0) {
      mbedtls_ssl_conf_rng(&conf_, MbedRng::Random, &rng_);
      // The SNI callback only records the name the client sent and returns 0, so any name is
      // accepted and the one certificate is presented.
      mbedtls_ssl_conf_sni(&conf_, &MbedSession::onServerName, this);
      setup_ = mbedtls_ssl_conf_own_cert(&conf_, cert, key);
    }
    if (setup_ == 0) setup_ = mbedtls_ssl_setup(&ssl_, &conf_);
    mbedtls_ssl_set_bio(&ssl_, this, &MbedSession::send, &MbedSession::recv, nullptr);
  }
  ~MbedSession() override {
    mbedtls_ssl_free(&ssl_);
    mbedtls_ssl_config_free(&conf_);
  }

  Result<Step> Handshake() override {
    // A setup failure surfaces on the first Handshake call, not from NewSession.
    if (setup_ != 0 || !rng_.Ok()) return Fail(mbedError(setup_));
    return step(mbedtls_ssl_handshake(&ssl_), false);
  }
  Result<Step> Read(std::uint8_t* dst, std::size_t n) override {
    return step(mbedtls_ssl_read(&ssl_, dst, n), true);
  }
  Result<Step> Write(const std::uint8_t* src, std::size_t n) override {
    return step(mbedtls_ssl_write(&ssl_, src, n), false);
  }
  void Shutdown() override {
    // A session that failed or never finished its handshake sends no close notify.
    if (!failed_ && mbedtls_ssl_is_handshake_over(&ssl_)) mbedtls_ssl_close_notify(&ssl_);  // one attempt
  }
  std::string ServerName() override { return serverName_; }

 private:
  // A return value of Mbed TLS as a step; 0 from a read is the end of the
  // stream.
  Result<Step> step(int rc, bool reading) {
    // Positive codes are bytes moved by a read or a write.
    if (rc > 0) return Step{static_cast<std::size_t>(rc)};
    // 0 from the handshake or a write means done with nothing to report; 0 from a read falls
    // through to the end-of-stream case below.
    if (rc == 0 && !reading) return Step{};
    switch (rc) {
      case MBEDTLS_ERR_SSL_WANT_READ:
        return Step{0, Want::Read};
      case MBEDTLS_ERR_SSL_WANT_WRITE:
        return Step{0, Want::Write};
      case 0:
      case MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY:
        return Fail(wsclient::ErrEOF);
      default:
        // failed_ stops Shutdown from sending close notify; an error recorded by a socket callback
        // is reported in place of Mbed TLS's generic send/recv failure code.
        failed_ = true;
        if (ioError_) return Fail(*ioError_);
        return Fail(mbedError(rc));
    }
  }

  static int onServerName(void* self, mbedtls_ssl_context*, const unsigned char* name, size_t len) {
    static_cast<MbedSession*>(self)->serverName_.assign(reinterpret_cast<const char*>(name), len);
    return 0;
  }
  // Bio send: a socket error is kept in ioError_, and accepting zero bytes becomes WANT_WRITE so
  // the call returns to the caller to retry; for example, TrySend taking 300 of 512 bytes returns
  // 300, and taking none returns WANT_WRITE.
  static int send(void* self, const unsigned char* src, size_t n) {
    auto* me = static_cast<MbedSession*>(self);
    auto put = me->s_.TrySend(src, n);
    if (!put) {
      me->ioError_ = put.error();
      return MBEDTLS_ERR_NET_SEND_FAILED;
    }
    return *put == 0 ? MBEDTLS_ERR_SSL_WANT_WRITE : static_cast<int>(*put);
  }
  // Bio receive: the socket's EOF is passed up as 0, and no bytes available becomes WANT_READ.
  static int recv(void* self, unsigned char* dst, size_t n) {
    auto* me = static_cast<MbedSession*>(self);
    auto got = me->s_.TryRecv(dst, n);
    if (!got) {
      if (got.error().Is(wsclient::ErrEOF)) return 0;
      me->ioError_ = got.error();
      return MBEDTLS_ERR_NET_RECV_FAILED;
    }
    return *got == 0 ? MBEDTLS_ERR_SSL_WANT_READ : static_cast<int>(*got);
  }

  wsclient::Socket& s_;
  MbedRng rng_;
  mbedtls_ssl_config conf_;
  mbedtls_ssl_context ssl_;
  // The first non-zero code from construction; 0 when every setup step succeeded.
  int setup_ = 0;
  bool failed_ = false;
  std::optional<Error> ioError_;  // why the socket failed under Mbed TLS
  std::string serverName_;
};

class MbedServer final : public ServerTLS {
 public:
  MbedServer() {
    mbedtls_x509_crt_init(&cert_);
    mbedtls_pk_init(&key_);
  }
  ~MbedServer() override {
    mbedtls_x509_crt_free(&cert_);
    mbedtls_pk_free(&key_);
  }
  // Parses the certificate, then the key, and returns the first non-zero Mbed TLS code.
  int Load(const CertKey& ck, MbedRng& rng) {
    // PEM input is parsed with its terminating NUL counted.
    int rc = mbedtls_x509_crt_parse(&cert_, reinterpret_cast<const unsigned char*>(ck.certPem.c_str()),
                                    ck.certPem.size() + 1);
    if (rc != 0) return rc;
    return mbedtls_pk_parse_key(&key_, reinterpret_cast<const unsigned char*>(ck.keyPem.c_str()),
                                ck.keyPem.size() + 1, nullptr, 0, MbedRng::Random, &rng);
  }
  Result<std::unique_ptr<wsclient::TLSSession>> NewSession(wsclient::Socket& s) override {
    // Every session's config points at this server's cert_ and key_.
    return std::make_unique<MbedSession>(s, &cert_, &key_);
  }

 private:
  mbedtls_x509_crt cert_;
  mbedtls_pk_context key_;
};

}  // namespace

// The random generator is local and only serves the key parse during Load.
Result<std::unique_ptr<ServerTLS>> NewServerTLS(const CertKey& ck) {
  MbedRng rng;
  auto server = std::make_unique<MbedServer>();
  if (int rc = server->Load(ck, rng); rc != 0) return Fail(mbedError(rc));
  return server;
}

}  // namespace tovc::wstest
