#include "crypto/crypto.h"

namespace tovc::crypto {

namespace {

// Writes through a volatile pointer so that the compiler keeps the stores
// although the memory is never read again.
void wipe(std::span<std::uint8_t> b) {
  volatile std::uint8_t* p = b.data();
  for (std::size_t i = 0; i < b.size(); ++i) p[i] = 0;
}

}  // namespace

base::Result<SigningKey> SigningKey::Generate() {
  Seed seed;
  if (auto ok = RandomBytes(seed); !ok) return base::Fail(ok.error());
  auto key = FromSeed(seed);
  wipe(seed);
  return key;
}

SigningKey::~SigningKey() { wipe(seed_); }

Digest Sha256Of(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.Update(data);
  return h.Final();
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

std::string Hex(std::span<const std::uint8_t> data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace tovc::crypto
