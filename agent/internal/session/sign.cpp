/*
 * Makes the per-run signing key and signs the consent text with it. Generate fills both the shared
 * private key and a copied public half. Sign fails when no key is held. SignConsent signs
 * ConsentText's output and returns the signature as unpadded base64url.
 */
#include "session/sign.h"

#include "base/base64.h"

namespace tovc::session {

base::Result<KeyPair> KeyPair::Generate() {
  auto key = crypto::SigningKey::Generate();
  if (!key) return base::Fail("could not make the session key");
  KeyPair kp;
  // Held through a shared_ptr to const, so copies of a KeyPair share one private key and never
  // modify it.
  kp.key_ = std::make_shared<const crypto::SigningKey>(std::move(*key));
  kp.pub_ = kp.key_->Public();
  return kp;
}

base::Result<std::array<std::uint8_t, 64>> KeyPair::Sign(std::string_view msg) const {
  // A default-constructed KeyPair has no key_, so Sign fails instead of dereferencing null; either
  // failure surfaces as "could not sign".
  auto sig = key_ ? key_->Sign(crypto::AsBytes(msg)) : base::Fail("no key");
  if (!sig) return base::Fail("could not sign");
  return *sig;
}

std::string ConsentText(const std::string& sid, const std::string& jti, const std::string& decision,
                        const std::vector<std::string>& perms, std::int64_t ts) {
  std::string joined;
  // The separator goes only between items and the caller's order is kept: {"chat","view"} gives
  // "chat,view", and an empty list gives an empty line.
  for (std::size_t i = 0; i < perms.size(); ++i) {
    if (i > 0) joined += ",";
    joined += perms[i];
  }
  return "tovc1-consent\n" + sid + "\n" + jti + "\n" + decision + "\n" + joined + "\n" + std::to_string(ts);
}

base::Result<std::string> SignConsent(const KeyPair& priv, const std::string& sid, const std::string& jti,
                                      const std::string& decision, const std::vector<std::string>& perms,
                                      std::int64_t ts) {
  auto sig = priv.Sign(ConsentText(sid, jti, decision, perms, ts));
  if (!sig) return base::Fail(sig.error());
  return base::EncodeRawURL(std::span<const std::uint8_t>(*sig));
}

}  // namespace tovc::session
