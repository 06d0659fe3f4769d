// Verification of the broker's signed grant: a compact Ed25519-signed token
// ("tovc1.<key id>.<claims>.<signature>") naming the session, the technician,
// the permissions that may be asked for and the agent key it is bound to.
//
// Every check fails closed with one short code; nothing of a token is used
// unless all checks pass. Verify keeps no state and may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/error.h"

namespace tovc::grant {

// Key id → Ed25519 public key (32 bytes).
using Keys = std::map<std::string, base::Bytes>;

// A memory of grant ids already used. Must tolerate its callers' concurrency.
class Seen {
 public:
  virtual ~Seen() = default;
  virtual bool Has(const std::string& jti) = 0;
  virtual void Add(const std::string& jti) = 0;
};

struct Options {
  std::optional<Keys> TrustedKeys;  // absent → "misconfigured"
  std::string Audience;             // "agent" or "console"
  std::int64_t Now = 0;             // seconds since the Unix epoch
  base::Bytes OwnKey;               // the verifier's Ed25519 public key; required for "agent"
  std::string Tenant;               // empty means "tov"
  grant::Seen* Seen = nullptr;      // optional; not owned
};

struct Tech {
  std::string Name;
};
struct Job {
  std::string Ref;
};

struct Claims {
  std::string Sid, Tid, Aud, Jti;
  std::int64_t Iat = 0, Nbf = 0, Exp = 0;
  std::vector<std::string> Perms;  // token order, no duplicates
  grant::Tech Tech;
  std::optional<grant::Job> Job;
  bool Record = false;
};

// The detail of every verification failure: one of the codes below. Its
// text is "grant: " + Code. Read back with err.Find<Error>(ErrorKind).
struct Error {
  std::string Code;
};
extern const base::ErrorKind ErrorKind;

// The permission names a grant may carry, in their fixed order.
inline constexpr std::string_view Perms[] = {"view",  "control",  "clipboard", "chat",
                                             "files", "terminal", "elevate",   "record"};

inline constexpr std::size_t maxTokenLen = 4096;
inline constexpr std::int64_t MaxLifetimeS = 900;
inline constexpr std::int64_t ClockSkewS = 30;

// The whole check. Codes: misconfigured, malformed, unknown_kid,
// bad_signature, bad_payload, bad_version, bad_audience, wrong_audience,
// bad_type, bad_sid, bad_tid, wrong_tenant, bad_jti, bad_time,
// lifetime_too_long, not_yet_valid, expired, bad_perms, bad_tech, bad_job,
// bad_rec, bad_cnf, cnf_mismatch, replayed.
base::Result<Claims> Verify(std::string_view token, const Options& o);

// Parses "kid:base64url,kid:base64url,…". Unusable entries and the key id
// "test-1" are skipped; a later entry replaces an earlier one.
Keys ParseKeys(std::string_view s);

// The trusted-key list fixed when the program was built.
extern const std::string_view BuildKeys;
// ParseKeys(BuildKeys), made once on first use.
const Keys& TrustedKeys();

}  // namespace tovc::grant
