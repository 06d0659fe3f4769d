// The few cryptographic operations the agent needs, behind one small
// contract: Ed25519 keys, signatures and their check (RFC 8032, pure
// Ed25519), SHA-256, secure random bytes and a constant-time comparison.
// OpenSSL serves it on Linux (crypto_linux.cpp), libsodium on Windows
// (crypto_windows.cpp); the known-answer tests hold both to the same results.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tovc::crypto {

using Digest = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Seed = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// The bytes of a text, for the functions below.
inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An Ed25519 private key: its 32-byte seed and the public key made from it.
// Kept in memory only; the seed is wiped when the key ends.
class SigningKey {
 public:
  // A fresh key from the system's secure random source.
  static base::Result<SigningKey> Generate();
  // The key of a known seed (test vectors).
  static base::Result<SigningKey> FromSeed(const Seed& seed);
  ~SigningKey();
  SigningKey(const SigningKey&) = default;
  SigningKey& operator=(const SigningKey&) = default;

  const PublicKey& Public() const { return pub_; }
  // The signature of `msg`.
  base::Result<Signature> Sign(std::span<const std::uint8_t> msg) const;

 private:
  SigningKey() = default;
  Seed seed_{};
  PublicKey pub_{};
};

// True only when `sig` is a valid Ed25519 signature of `msg` by the public
// key `pub`; any other length of key or signature is false.
bool Verify(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> sig);

// A running SHA-256 over data given in pieces of any size.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> data);
  void Update(std::string_view data) { Update(AsBytes(data)); }
  // The digest of everything given so far; the object then starts afresh.
  Digest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of one piece of data.
Digest Sha256Of(std::span<const std::uint8_t> data);
inline Digest Sha256Of(std::string_view data) { return Sha256Of(AsBytes(data)); }

// Fills `out` from the system's secure random source.
base::Status RandomBytes(std::span<std::uint8_t> out);

// Equal lengths and equal contents; the time taken depends on the lengths
// only, never on where the contents differ.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Lower-case hexadecimal, e.g. of a digest.
std::string Hex(std::span<const std::uint8_t> data);

}  // namespace tovc::crypto
