// Test support: a grant issuer with an Ed25519 key made per process run, for
// the verifier's tests and for stand-in brokers that must hand out grants.
// Nothing here is trusted by a real build: the key exists only in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/json.h"
#include "crypto/crypto.h"
#include "grant/grant.h"

namespace tovc::granttest {

class Signer {
 public:
  // A fresh key under this key id.
  explicit Signer(std::string kid = "test-run");

  const std::string& Kid() const { return kid_; }
  const base::Bytes& PublicKey() const { return pub_; }
  // {Kid(): PublicKey()}, for grant::Options::TrustedKeys.
  grant::Keys Trusted() const;
  // "kid:<base64url key>", an entry of the trusted-key build setting.
  std::string KeyEntry() const;

  // "tovc1.<kid>.<claims>.<signature>".
  std::string Sign(const base::Json& claims) const;
  // The same for payload text taken exactly as given (malformed JSON too).
  std::string SignText(std::string_view payload) const;
  // Signs "tovc1." + kid + "." + payloadSegment as given and appends the signature.
  std::string SignSegments(std::string_view kid, std::string_view payloadSegment) const;
  // A raw Ed25519 signature of `msg`.
  base::Bytes SignBytes(std::string_view msg) const;

 private:
  std::string kid_;
  crypto::SigningKey key_;
  base::Bytes pub_;
};

// A fresh Ed25519 public key, e.g. an agent's own key that a grant is bound to.
base::Bytes NewPublicKey();

// Claims that pass Verify for audience "agent" at `now`, bound to ownKey:
// tenant "tov", perms ["view","control"], technician "Alex Technician", a
// random jti, iat = nbf = now, exp = now + 300.
base::Json AgentClaims(std::int64_t now, const base::Bytes& ownKey);
// The same for audience "console" (no binding).
base::Json ConsoleClaims(std::int64_t now);

}  // namespace tovc::granttest
