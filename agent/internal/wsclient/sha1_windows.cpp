#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include "wsclient/sha1.h"

namespace tovc::wsclient {

std::array<std::uint8_t, 20> SHA1(std::string_view data) {
  // The digest provider is part of the system; failing to open it means a
  // broken installation, and the all-zero digest then fails the handshake.
  std::array<std::uint8_t, 20> out{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) return out;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, bytes, static_cast<ULONG>(data.size()), 0)) ||
        !BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0))) {
      out.fill(0);
    }
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return out;
}

}  // namespace tovc::wsclient
