/*
 * Implements the test grant issuer. Each Signer generates its own Ed25519 key at construction and
 * keeps the public half. Every signing path ends in SignSegments, which builds the
 * "tovc1.<kid>.<payload>" head and appends the base64url signature of that exact head. Sign
 * serializes claims to JSON, SignText base64url-encodes raw text, and SignSegments signs the
 * segments as given, so tests can build malformed tokens. ConsoleClaims builds the base claim set,
 * and AgentClaims rewrites its audience and type and adds the key binding.
 */
#include "grant/granttest.h"

#include <stdexcept>

namespace tovc::granttest {

namespace {

crypto::SigningKey newKey() {
  auto k = crypto::SigningKey::Generate();
  // Test set-up only: without key generation no grant test can run.
  if (!k) throw std::runtime_error("granttest: Ed25519 key generation failed");
  return *k;
}

base::Bytes publicOf(const crypto::SigningKey& k) { return {k.Public().begin(), k.Public().end()}; }

std::string randomJti() {
  // 18 random bytes encode to exactly 24 base64url characters without padding, so each call gives
  // a fresh jti of fixed length.
  std::uint8_t b[18];
  if (!crypto::RandomBytes(b)) throw std::runtime_error("granttest: no random bytes");
  return base::EncodeRawURL(b);
}

}  // namespace

// The order of initialization matters: key_ is declared before pub_, so it is generated before
// publicOf reads it.
Signer::Signer(std::string kid) : kid_(std::move(kid)), key_(newKey()), pub_(publicOf(key_)) {}

grant::Keys Signer::Trusted() const { return {{kid_, pub_}}; }

std::string Signer::KeyEntry() const { return kid_ + ":" + base::EncodeRawURL(pub_); }

base::Bytes Signer::SignBytes(std::string_view msg) const {
  auto sig = key_.Sign(crypto::AsBytes(msg));
  if (!sig) throw std::runtime_error("granttest: signing failed");
  return {sig->begin(), sig->end()};
}

std::string Signer::SignSegments(std::string_view kid, std::string_view payloadSegment) const {
  std::string head = "tovc1." + std::string(kid) + "." + std::string(payloadSegment);
  // The signature covers the whole head, including the "tovc1." prefix and both dots, and its
  // base64url text becomes the fourth segment.
  return head + "." + base::EncodeRawURL(SignBytes(head));
}

std::string Signer::SignText(std::string_view payload) const {
  return SignSegments(kid_, base::EncodeRawURL(payload));
}

std::string Signer::Sign(const base::Json& claims) const { return SignText(base::Dump(claims)); }

base::Bytes NewPublicKey() { return publicOf(newKey()); }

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
  // Starting from the console claims keeps the same jti generation, times, tenant and permissions;
  // only aud, typ and cnf differ.
  base::Json c = ConsoleClaims(now);
  c["aud"] = "agent";
  c["typ"] = "agent-grant";
  c["cnf"] = {{"k", base::EncodeRawURL(ownKey)}};
  return c;
}

}  // namespace tovc::granttest
