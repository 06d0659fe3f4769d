#include "grant/granttest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tovc::granttest {

namespace {

std::shared_ptr<EVP_PKEY> newKey() {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  // Test set-up only: without key generation no grant test can run.
  if (!k) throw std::runtime_error("granttest: Ed25519 key generation failed");
  return {k, EVP_PKEY_free};
}

base::Bytes publicOf(EVP_PKEY* k) {
  base::Bytes pub(32);
  std::size_t n = pub.size();
  EVP_PKEY_get_raw_public_key(k, pub.data(), &n);
  return pub;
}

std::string randomJti() {
  std::uint8_t b[18];
  RAND_bytes(b, sizeof b);
  return base::EncodeRawURL(b);
}

}  // namespace

Signer::Signer(std::string kid) : kid_(std::move(kid)), key_(newKey()), pub_(publicOf(key_.get())) {}

grant::Keys Signer::Trusted() const { return {{kid_, pub_}}; }

std::string Signer::KeyEntry() const { return kid_ + ":" + base::EncodeRawURL(pub_); }

base::Bytes Signer::SignBytes(std::string_view msg) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  base::Bytes sig(64);
  std::size_t n = sig.size();
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(md.get(), sig.data(), &n, reinterpret_cast<const unsigned char*>(msg.data()),
                     msg.size()) != 1) {
    throw std::runtime_error("granttest: signing failed");
  }
  return sig;
}

std::string Signer::SignSegments(std::string_view kid, std::string_view payloadSegment) const {
  std::string head = "tovc1." + std::string(kid) + "." + std::string(payloadSegment);
  return head + "." + base::EncodeRawURL(SignBytes(head));
}

std::string Signer::SignText(std::string_view payload) const {
  return SignSegments(kid_, base::EncodeRawURL(payload));
}

std::string Signer::Sign(const base::Json& claims) const { return SignText(base::Dump(claims)); }

base::Bytes NewPublicKey() { return publicOf(newKey().get()); }

base::Json ConsoleClaims(std::int64_t now) {
  return base::Json{{"v", 1},
                    {"aud", "console"},
                    {"typ", "console-grant"},
                    {"sid", "sess-1"},
                    {"tid", "tov"},
                    {"jti", randomJti()},
                    {"iat", now},
                    {"nbf", now},
                    {"exp", now + 300},
                    {"perms", {"view", "control"}},
                    {"tech", {{"name", "Alex Technician"}}}};
}

base::Json AgentClaims(std::int64_t now, const base::Bytes& ownKey) {
  base::Json c = ConsoleClaims(now);
  c["aud"] = "agent";
  c["typ"] = "agent-grant";
  c["cnf"] = {{"k", base::EncodeRawURL(ownKey)}};
  return c;
}

}  // namespace tovc::granttest
