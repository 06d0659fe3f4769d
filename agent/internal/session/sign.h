// The session key: one Ed25519 key pair per run, kept in memory only. Its
// public half introduces the agent to the broker and binds the grant; its
// private half signs the customer's consent decision.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "crypto/crypto.h"

namespace tovc::session {

class KeyPair {
 public:
  // A fresh key pair from the system's secure random source.
  static base::Result<KeyPair> Generate();

  const std::array<std::uint8_t, 32>& Public() const { return pub_; }
  // Pure Ed25519 (RFC 8032) signature of `msg`, 64 bytes.
  base::Result<std::array<std::uint8_t, 64>> Sign(std::string_view msg) const;

 private:
  std::shared_ptr<const crypto::SigningKey> key_;
  std::array<std::uint8_t, 32> pub_{};
};

// The consent signature in unpadded base64url (86 characters) over
// "tovc1-consent\n<sid>\n<jti>\n<decision>\n<perms joined by ,>\n<ts>".
base::Result<std::string> SignConsent(const KeyPair& priv, const std::string& sid, const std::string& jti,
                                      const std::string& decision, const std::vector<std::string>& perms,
                                      std::int64_t ts);

// The signed text itself (exposed for the broker stand-ins and tests).
std::string ConsentText(const std::string& sid, const std::string& jti, const std::string& decision,
                        const std::vector<std::string>& perms, std::int64_t ts);

}  // namespace tovc::session
