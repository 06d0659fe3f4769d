// The contract served by OpenSSL 3.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <new>

#include "crypto/crypto.h"

namespace tovc::crypto {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Builds an OpenSSL Ed25519 private key from the 32-byte seed. The holder is empty when OpenSSL
// refuses and frees the key when it goes out of scope. FromSeed and Sign each call this afresh, so
// no OpenSSL key outlives a call.
PKey privateKey(const Seed& seed) {
  return {EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free};
}

}  // namespace

base::Result<SigningKey> SigningKey::FromSeed(const Seed& seed) {
  PKey k = privateKey(seed);
  SigningKey out;
  std::size_t n = out.pub_.size();
  // n starts as the buffer size and OpenSSL writes back the length it produced. A result other
  // than 32 bytes counts as failure, just like a missing key.
  if (!k || EVP_PKEY_get_raw_public_key(k.get(), out.pub_.data(), &n) != 1 || n != out.pub_.size()) {
    return base::Fail("crypto: could not make the Ed25519 key");
  }
  // The seed is stored only after the public key was derived, so a failed call returns no
  // half-filled key.
  out.seed_ = seed;
  return out;
}

base::Result<Signature> SigningKey::Sign(std::span<const std::uint8_t> msg) const {
  PKey k = privateKey(seed_);
  MdCtx md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Signature sig{};
  std::size_t n = sig.size();
  // Ed25519 signs the whole message in one shot with no separate digest, hence the null digest
  // type at init. The context and key are rebuilt on every call, so Sign keeps no state between
  // calls.
  if (!k || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
      EVP_DigestSign(md.get(), sig.data(), &n, msg.data(), msg.size()) != 1 || n != sig.size()) {
    return base::Fail("crypto: could not sign");
  }
  return sig;
}

bool Verify(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> sig) {
  // The lengths are checked first because OpenSSL would read pub.size() bytes as the raw key. A
  // wrong length returns false before anything is allocated.
  if (pub.size() != PublicKey().size() || sig.size() != Signature().size()) return false;
  PKey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()), EVP_PKEY_free);
  MdCtx md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return k && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
         EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

struct Sha256::State {
  MdCtx md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  void start() {
    // A missing context or a failed init is reported by throwing std::bad_alloc. This runs at
    // construction and again after each Final.
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->start(); }

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> data) {
  EVP_DigestUpdate(state_->md.get(), data.data(), data.size());
}

Digest Sha256::Final() {
  Digest d{};
  unsigned n = 0;
  EVP_DigestFinal_ex(state_->md.get(), d.data(), &n);
  // Restarting right after the digest is what makes the object start afresh, as FinalStartsAfresh
  // checks.
  state_->start();
  return d;
}

base::Status RandomBytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length, hence the cast.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return base::Fail("crypto: no secure random bytes");
  }
  return {};
}

}  // namespace tovc::crypto
