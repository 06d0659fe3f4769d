#include "session/sign.h"

#include <openssl/evp.h>

#include "base/base64.h"

namespace tovc::session {

base::Result<KeyPair> KeyPair::Generate() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!pctx || EVP_PKEY_keygen_init(pctx.get()) <= 0 || EVP_PKEY_keygen(pctx.get(), &raw) <= 0) {
    return base::Fail("could not make the session key");
  }
  KeyPair kp;
  kp.key_.reset(raw, EVP_PKEY_free);
  std::size_t n = kp.pub_.size();
  if (EVP_PKEY_get_raw_public_key(raw, kp.pub_.data(), &n) <= 0 || n != kp.pub_.size()) {
    return base::Fail("could not make the session key");
  }
  return kp;
}

base::Result<std::array<std::uint8_t, 64>> KeyPair::Sign(std::string_view msg) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<std::uint8_t, 64> sig{};
  std::size_t n = sig.size();
  if (!md || !key_ || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) <= 0 ||
      EVP_DigestSign(md.get(), sig.data(), &n, reinterpret_cast<const unsigned char*>(msg.data()),
                     msg.size()) <= 0 ||
      n != sig.size()) {
    return base::Fail("could not sign");
  }
  return sig;
}

std::string ConsentText(const std::string& sid, const std::string& jti, const std::string& decision,
                        const std::vector<std::string>& perms, std::int64_t ts) {
  std::string joined;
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
