/*
 * Checks a signed grant token and turns its JSON claims into a Claims value. Verify validates the
 * options, splits the token on dots into four segments and looks up the key named by the second.
 * It verifies the signature over everything before the last dot, and only then decodes and parses
 * the payload. validate runs the header, time, permission, display-text and binding checks in a
 * fixed order, and the first failure returns a short code that fail wraps in a typed error. The
 * optional Seen memory is read and written only after every check passes.
 */
#include <algorithm>
#include <array>

#include "base/utf.h"
#include "crypto/crypto.h"
#include "grant/internal.h"

namespace tovc::grant {

using base::Bytes;
using base::Json;
using base::Result;

const base::ErrorKind ErrorKind{"grant.Error"};

namespace {

// 2^53 − 1, the largest integer a double holds exactly; posInt refuses times above it.
constexpr std::int64_t kMaxSafeInt = (std::int64_t{1} << 53) - 1;

// Audience → the token type it requires.
std::optional<std::string_view> typeFor(std::string_view aud) {
  if (aud == "agent") return "agent-grant";
  if (aud == "console") return "console-grant";
  return std::nullopt;
}

bool isSid(std::string_view s) { return isB64Run(s, 1, 64); }
bool isJti(std::string_view s) { return isB64Run(s, 16, 64); }

// Only the first and last code points of display text are tested against this set; U+200B is not
// in it.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Control characters, line and paragraph separators, direction marks and
// the zero-width no-break space.
bool isUnsafe(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Absent and non-string members both give nullopt, so a wrongly typed member fails like a missing
// one.
std::optional<std::string> str(const Json& c, const char* k) {
  auto it = c.find(k);
  if (it == c.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json* member(const Json& c, const char* k) {
  auto it = c.find(k);
  return it == c.end() ? nullptr : &*it;
}

// The payload as one JSON object; only JSON white space may follow it.
std::optional<Json> parsePayload(const Bytes& payload) {
  std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  // The whole payload must be valid UTF-8: it is refused unless ValidUTF8 gives back all of it.
  if (base::ValidUTF8(text) != text) return std::nullopt;
  // The parser keeps integers written without sign, fraction or exponent as
  // unsigned values, so a number's text can be judged from its kind.
  auto j = base::ParseObject(text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

// Checks "v", "aud"/"typ", the ids, the times; fills c.
std::optional<std::string_view> checkHeader(const Json& j, const Options& o, std::string_view tenant,
                                            Claims& c) {
  const Json* v = member(j, "v");
  // Must be the plain unsigned 1: the string "1", 1.0 and 1e0 fail because they parse as other
  // kinds.
  if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() != 1) return "bad_version";
  auto aud = str(j, "aud");
  if (!aud || !typeFor(*aud)) return "bad_audience";
  // Checked after the known-audience test, so a foreign audience reads as bad_audience and a known
  // but different one as wrong_audience.
  if (*aud != o.Audience) return "wrong_audience";
  if (str(j, "typ") != typeFor(*aud)) return "bad_type";
  auto sid = str(j, "sid");
  if (!sid || !isSid(*sid)) return "bad_sid";
  auto tid = str(j, "tid");
  if (!tid || !isSid(*tid)) return "bad_tid";
  if (*tid != tenant) return "wrong_tenant";
  auto jti = str(j, "jti");
  if (!jti || !isJti(*jti)) return "bad_jti";
  c.Aud = *aud;
  c.Sid = *sid;
  c.Tid = *tid;
  c.Jti = *jti;
  return std::nullopt;
}

std::optional<std::string_view> checkTimes(const Json& j, std::int64_t now, Claims& c) {
  std::optional<std::int64_t> t[3];
  const char* names[3] = {"iat", "nbf", "exp"};
  for (int i = 0; i < 3; ++i) {
    const Json* m = member(j, names[i]);
    // Each of iat, nbf and exp must be an integer from 1 to 2^53 − 1; a missing, null, signed or
    // fractional value gives bad_time.
    if (!m || !(t[i] = posInt(*m))) return "bad_time";
  }
  auto [iat, nbf, exp] = std::tuple(*t[0], *t[1], *t[2]);
  // Needs iat ≤ nbf < exp; nbf equal to exp would leave an empty window.
  if (nbf < iat || nbf >= exp) return "bad_time";
  // Lifetime is exp − iat: iat = now − 100 with exp = now + 800 is 900 s and passes, while exp =
  // now + 801 fails.
  if (exp - iat > MaxLifetimeS) return "lifetime_too_long";
  // 30 s of skew each way: nbf = now + 30 passes and now + 31 is not_yet_valid; exp = now − 29
  // passes and now − 30 is expired.
  if (nbf > now + ClockSkewS) return "not_yet_valid";
  if (exp <= now - ClockSkewS) return "expired";
  c.Iat = iat;
  c.Nbf = nbf;
  c.Exp = exp;
  return std::nullopt;
}

std::optional<std::vector<std::string>> checkPerms(const Json& j) {
  const Json* p = member(j, "perms");
  if (!p || !p->is_array() || p->empty() || p->size() > std::size(Perms)) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& e : *p) {
    if (!e.is_string()) return std::nullopt;
    const auto& name = e.get_ref<const std::string&>();
    // Unknown names and repeats fail; accepted names keep their token order.
    if (!known(name) || std::find(out.begin(), out.end(), name) != out.end()) return std::nullopt;
    out.push_back(name);
  }
  if (std::find(out.begin(), out.end(), "view") == out.end()) return std::nullopt;
  return out;
}

// The text member `k` of object member `obj` passing safeText(max).
std::optional<std::string> displayText(const Json* obj, const char* k, std::size_t max) {
  if (!obj || !obj->is_object()) return std::nullopt;
  auto s = str(*obj, k);
  if (!s || !safeText(*s, max)) return std::nullopt;
  return s;
}

std::optional<std::string_view> checkBinding(const Json& j, const Options& o) {
  const Json* cnf = member(j, "cnf");
  if (!cnf || !cnf->is_object()) return "bad_cnf";
  auto k = str(*cnf, "k");
  if (!k) return "bad_cnf";
  auto key = decodeB64(*k, "bad_cnf");
  if (!key || key->size() != 32) return "bad_cnf";
  // Always compares all 32 bytes, whatever the own key's length.
  std::array<std::uint8_t, 32> own{};
  // The own key is cut or zero-padded to 32 bytes, so the comparison always covers the same
  // length.
  std::copy_n(o.OwnKey.begin(), std::min<std::size_t>(o.OwnKey.size(), 32), own.begin());
  bool same = crypto::ConstantTimeEqual(*key, own);
  // The length test follows the compare, so a 31- or 33-byte own key still fails, as cnf_mismatch.
  if (!same || o.OwnKey.size() != 32) return "cnf_mismatch";
  return std::nullopt;
}

}  // namespace

bool isKid(std::string_view s) {
  auto lowerAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  return !s.empty() && s.size() <= 32 && lowerAlnum(s[0]) &&
         std::all_of(s.begin(), s.end(), [&](char c) { return lowerAlnum(c) || c == '-'; });
}

bool isB64Run(std::string_view s, std::size_t min, std::size_t max) {
  auto b64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), b64);
}

base::Error fail(std::string_view code) {
  return base::Error::Typed(ErrorKind, "grant: " + std::string(code), Error{std::string(code)});
}

std::size_t jsLen(std::string_view s) { return base::UTF16Len(s); }

bool known(std::string_view p) { return std::find(std::begin(Perms), std::end(Perms), p) != std::end(Perms); }

bool safeText(std::string_view s, std::size_t max) {
  std::size_t n = jsLen(s);
  // 40 emoji are 80 units and fit max 80, while 41 are 82 and fail; 80 'é' are 160 bytes but only
  // 80 units.
  if (n < 1 || n > max) return false;
  bool unsafe = false;
  char32_t first = 0, last = 0;
  base::ForEachCodePoint(s, [&](char32_t c) {
    if (first == 0 && last == 0) first = c;
    last = c;
    unsafe = unsafe || isUnsafe(c);
  });
  return !unsafe && !isWhiteSpace(first) && !isWhiteSpace(last);
}

std::optional<std::int64_t> posInt(const Json& v) {
  // Only integers written as plain digits parse as unsigned: a sign, a
  // fraction or an exponent gives another kind, and JSON has no leading zeros.
  if (!v.is_number_unsigned()) return std::nullopt;
  std::uint64_t n = v.get<std::uint64_t>();
  if (n < 1 || n > static_cast<std::uint64_t>(kMaxSafeInt)) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

Result<Bytes> decodeB64(std::string_view s, std::string_view code) {
  // Max is the string's own size, so this only demands a non-empty run of the base64url alphabet.
  if (!isB64Run(s, 1, s.size())) return std::unexpected(fail(code));
  auto b = base::DecodeRawURL(s, base::Strict::yes);
  if (!b) return std::unexpected(fail(code));
  return b;
}

Result<Claims> validate(const Json& j, const Options& o) {
  std::string tenant = o.Tenant.empty() ? "tov" : o.Tenant;
  Claims c;
  if (auto code = checkHeader(j, o, tenant, c)) return std::unexpected(fail(*code));
  if (auto code = checkTimes(j, o.Now, c)) return std::unexpected(fail(*code));
  auto perms = checkPerms(j);
  if (!perms) return std::unexpected(fail("bad_perms"));
  c.Perms = std::move(*perms);
  // tech is required: an object whose name is 1 to 80 units of safe text.
  auto name = displayText(member(j, "tech"), "name", 80);
  if (!name) return std::unexpected(fail("bad_tech"));
  c.Tech.Name = std::move(*name);
  // A null job counts as absent; anything else must be an object with a ref of 1 to 32 units.
  if (const Json* job = member(j, "job"); job && !job->is_null()) {
    auto ref = displayText(job, "ref", 32);
    if (!ref) return std::unexpected(fail("bad_job"));
    c.Job = grant::Job{std::move(*ref)};
  }
  // rec may be absent, leaving Record false; if present it must be a boolean, so null is bad_rec.
  if (const Json* rec = member(j, "rec")) {
    if (!rec->is_boolean()) return std::unexpected(fail("bad_rec"));
    c.Record = rec->get<bool>();
  }
  if (o.Audience == "agent") {
    if (auto code = checkBinding(j, o)) return std::unexpected(fail(*code));
  }
  return c;
}

Result<Claims> Verify(std::string_view token, const Options& o) {
  std::string tenant = o.Tenant.empty() ? "tov" : o.Tenant;
  if (!typeFor(o.Audience) || !o.TrustedKeys || o.Now <= 0 || !isSid(tenant) ||
      (o.Audience == "agent" && o.OwnKey.empty())) {
    return std::unexpected(fail("misconfigured"));
  }
  if (token.size() > maxTokenLen) return std::unexpected(fail("malformed"));
  std::vector<std::string_view> seg;
  // Splits on every dot and keeps empty segments, so any dot count other than three fails below.
  for (std::size_t start = 0;;) {
    std::size_t dot = token.find('.', start);
    seg.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (seg.size() != 4 || seg[0] != "tovc1" || !isKid(seg[1])) return std::unexpected(fail("malformed"));
  auto key = o.TrustedKeys->find(std::string(seg[1]));
  if (key == o.TrustedKeys->end() || key->second.size() != 32) return std::unexpected(fail("unknown_kid"));
  auto sig = decodeB64(seg[3], "malformed");
  if (!sig) return std::unexpected(sig.error());
  if (sig->size() != 64) return std::unexpected(fail("malformed"));
  std::string_view signedPart = token.substr(0, token.size() - seg[3].size() - 1);
  if (!crypto::Verify(key->second, crypto::AsBytes(signedPart), *sig))
    return std::unexpected(fail("bad_signature"));
  // Decoded only after the signature holds, so an altered payload reports bad_signature rather
  // than a parse code.
  auto payload = decodeB64(seg[2], "malformed");
  if (!payload) return std::unexpected(payload.error());
  auto claims = parsePayload(*payload);
  if (!claims) return std::unexpected(fail("bad_payload"));
  auto c = validate(*claims, o);
  if (!c) return c;
  // Has and Add run only after every other check, so a refused token leaves no id behind.
  if (o.Seen) {
    if (o.Seen->Has(c->Jti)) return std::unexpected(fail("replayed"));
    o.Seen->Add(c->Jti);
  }
  return c;
}

}  // namespace tovc::grant
