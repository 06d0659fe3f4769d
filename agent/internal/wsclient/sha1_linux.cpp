/*
 * Hashes the input in one OpenSSL call, writing the 20-byte digest straight into the returned
 * array.
 */
#include <openssl/sha.h>

#include "wsclient/sha1.h"

namespace tovc::wsclient {

std::array<std::uint8_t, 20> SHA1(std::string_view data) {
  std::array<std::uint8_t, 20> out;
  ::SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

}  // namespace tovc::wsclient
