/*
 * Wraps an OpenSSL SSL object as a non-blocking TLSSession over a socket's descriptor. Every
 * handshake, read and write goes through call, which turns OpenSSL's return and error codes into a
 * byte count, a want-read or want-write step, end of stream, or an error. TLSError builds that
 * error's text from OpenSSL's error queue. The session owns the SSL object and frees it on
 * destruction, and after a fatal error Shutdown sends nothing.
 */
#include "wsclient/opensslsession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovc::wsclient {

using base::Error;
using base::Fail;
using base::Result;

// Drains the whole error queue into one text, "tls: first; second"; an entry without a reason
// string shows its number instead.
Error TLSError(std::string_view what) {
  std::string text(what);
  bool first = true;
  while (unsigned long e = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(e);
    text += first ? ": " : "; ";
    text += reason ? reason : "error " + std::to_string(e);
    first = false;
  }
  return Error::New(text);
}

namespace {

class OpenSSLSession final : public TLSSession {
 public:
  OpenSSLSession(SSL* ssl, bool client) : ssl_(ssl), client_(client) {}
  ~OpenSSLSession() override { SSL_free(ssl_); }

  Result<Step> Handshake() override {
    auto r = call([this] { return client_ ? SSL_connect(ssl_) : SSL_accept(ssl_); });
    // When the handshake fails with a certificate verification result other than OK, that result's
    // description replaces the generic TLS error.
    if (!r) {
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        return Fail("tls: certificate verify failed: " + std::string(X509_verify_cert_error_string(verify)));
      }
    }
    return r;
  }
  Result<Step> Read(std::uint8_t* dst, std::size_t n) override {
    return call([&] { return SSL_read(ssl_, dst, clampLength(n)); });
  }
  Result<Step> Write(const std::uint8_t* src, std::size_t n) override {
    return call([&] { return SSL_write(ssl_, src, clampLength(n)); });
  }
  void Shutdown() override {
    // A close_notify is attempted only after a completed handshake with no fatal error; errors are
    // cleared on both sides so the attempt leaves nothing in the queue.
    if (failed_ || !SSL_is_init_finished(ssl_)) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);  // non-blocking: one attempt at close_notify
    ERR_clear_error();
  }
  std::string ServerName() override {
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
  }

 private:
  // Caps each request at 2^30 bytes so it fits an int; a larger request is served partially and
  // the caller sees the smaller count.
  static int clampLength(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 1 << 30)); }

  template <class Op>
  Result<Step> call(Op op) {
    // Clearing the queue and errno first means the diagnostics below come only from this call.
    ERR_clear_error();
    errno = 0;
    int n = op();
    // A positive result is the number of bytes moved; a successful handshake returns 1, giving
    // Step{1}.
    if (n > 0) return Step{static_cast<std::size_t>(n)};
    switch (SSL_get_error(ssl_, n)) {
      case SSL_ERROR_WANT_READ:
        return Step{0, Want::Read};
      case SSL_ERROR_WANT_WRITE:
        return Step{0, Want::Write};
      // The peer closed cleanly with close_notify, which is reported as ErrEOF.
      case SSL_ERROR_ZERO_RETURN:
        return Fail(ErrEOF);
      case SSL_ERROR_SYSCALL:
        failed_ = true;
        // With an empty queue, a set errno gives the OS error text, and errno 0 means the
        // connection ended without close_notify, also reported as ErrEOF.
        if (ERR_peek_error() == 0) {
          return errno ? Fail(Error::New(std::string("tls: ") + std::strerror(errno))) : Fail(ErrEOF);
        }
        return Fail(TLSError("tls"));
      default:
        failed_ = true;
        return Fail(TLSError("tls"));
    }
  }

  SSL* ssl_;
  bool client_;
  bool failed_ = false;  // a fatal TLS error: no close_notify may follow
};

}  // namespace

Result<std::unique_ptr<TLSSession>> NewOpenSSLSession(Socket& s, SSL* ssl, bool client) {
  // Partial writes let SSL_write return after part of the buffer; a moving buffer lets a retry
  // after want-write pass a different pointer for the same bytes.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_set_fd(ssl, static_cast<int>(s.Native())) != 1) {
    // The SSL object is freed here on failure, so this function takes ownership on every path.
    SSL_free(ssl);
    return Fail(TLSError("tls"));
  }
  return std::make_unique<OpenSSLSession>(ssl, client);
}

}  // namespace tovc::wsclient
