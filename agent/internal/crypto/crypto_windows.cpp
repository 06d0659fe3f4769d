// The contract served by libsodium (built from its source archive by
// scripts/build-deps.sh). Its verification refuses S at or above the group
// order, small-order keys and R, and keys off the curve, as RFC 8032 asks.
#include <sodium.h>

#include <algorithm>

#include "crypto/crypto.h"

namespace tovc::crypto {

namespace {

// libsodium picks its implementations and readies the system's random source
// (RtlGenRandom) once, before its first use.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// libsodium's secret key: the seed followed by its public key.
using SecretKey = std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES>;
static_assert(sizeof(Seed) == crypto_sign_SEEDBYTES && sizeof(PublicKey) == crypto_sign_PUBLICKEYBYTES);
static_assert(sizeof(Signature) == crypto_sign_BYTES && sizeof(Digest) == crypto_hash_sha256_BYTES);

}  // namespace

base::Result<SigningKey> SigningKey::FromSeed(const Seed& seed) {
  SigningKey out;
  SecretKey secret;
  bool made = ready() && crypto_sign_seed_keypair(out.pub_.data(), secret.data(), seed.data()) == 0;
  sodium_memzero(secret.data(), secret.size());
  if (!made) return base::Fail("crypto: could not make the Ed25519 key");
  out.seed_ = seed;
  return out;
}

base::Result<Signature> SigningKey::Sign(std::span<const std::uint8_t> msg) const {
  SecretKey secret;
  std::copy(seed_.begin(), seed_.end(), secret.begin());
  std::copy(pub_.begin(), pub_.end(), secret.begin() + seed_.size());
  Signature out{};
  bool ok = ready() && crypto_sign_detached(out.data(), nullptr, msg.data(), msg.size(), secret.data()) == 0;
  sodium_memzero(secret.data(), secret.size());
  if (!ok) return base::Fail("crypto: could not sign");
  return out;
}

bool Verify(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> sig) {
  if (pub.size() != PublicKey().size() || sig.size() != Signature().size()) return false;
  return ready() && crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pub.data()) == 0;
}

struct Sha256::State {
  crypto_hash_sha256_state sha;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // SHA-256 is plain portable code: nothing in it depends on the outcome.
  (void)ready();
  crypto_hash_sha256_init(&state_->sha);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> data) {
  crypto_hash_sha256_update(&state_->sha, data.data(), data.size());
}

Digest Sha256::Final() {
  Digest d{};
  crypto_hash_sha256_final(&state_->sha, d.data());
  crypto_hash_sha256_init(&state_->sha);
  return d;
}

base::Status RandomBytes(std::span<std::uint8_t> out) {
  if (!ready()) return base::Fail("crypto: the system's random source is not available");
  randombytes_buf(out.data(), out.size());
  return {};
}

}  // namespace tovc::crypto
