/*
 * Implements the random-byte and SHA-1 primitives with OpenSSL; a failed RAND_bytes becomes a
 * TLSError that carries OpenSSL's queued error reasons.
 */
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "wsclient/digest.h"
#include "wsclient/opensslsession.h"

namespace tovc::wsclient {

base::Status RandomBytes(std::span<std::uint8_t> dst) {
  if (RAND_bytes(dst.data(), static_cast<int>(dst.size())) != 1) return base::Fail(TLSError("crypto/rand"));
  return {};
}

std::array<std::uint8_t, 20> SHA1(std::string_view data) {
  std::array<std::uint8_t, 20> out;
  ::SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

}  // namespace tovc::wsclient
