/*
 * Tests Verify against one table of tokens. Each case changes the default agent claims, the token
 * text or the options, and expects one failure code or success. Shared helpers keep a single
 * signer and own key for the whole run, so every case can differ from the valid default in just
 * one respect. Further tests read back the claims of a good token, hit the exact length limit,
 * exercise the replay memory, parse key lists and probe safeText's limits.
 */
#include "grant/grant.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "grant/granttest.h"
#include "grant/internal.h"

namespace tovc::grant {
namespace {

using base::Json;
using granttest::Signer;

// A fixed time; claims built for it are valid only when Options.Now holds the same value.
constexpr std::int64_t kNow = 1'800'000'000;

// Built once and shared, so every token in the run is signed by the same key, which agentOptions
// trusts.
const Signer& signer() {
  static const Signer s;
  return s;
}
const base::Bytes& ownKey() {
  static const base::Bytes k = granttest::NewPublicKey();
  return k;
}

// The baseline: agent audience, the signer's keys, the fixed time and the own key the default
// claims bind to.
Options agentOptions() {
  Options o;
  o.TrustedKeys = signer().Trusted();
  o.Audience = "agent";
  o.Now = kNow;
  o.OwnKey = ownKey();
  return o;
}

// Empty for success and the typed code for a grant failure; an error without the Error detail
// shows as "(untyped)" plus its text, so it never matches an expected code.
std::string codeOf(const base::Result<Claims>& r) {
  if (r) return "";
  const Error* e = r.error().Find<Error>(ErrorKind);
  return e ? e->Code : "(untyped) " + r.error().Text();
}

// Times: nbf = iat, exp = iat + lifetime.
std::function<void(Json&)> times(std::int64_t iat, std::int64_t nbf, std::int64_t exp) {
  // Sets all three times exactly as given, so a case can break one ordering rule while the others
  // still hold.
  return [=](Json& c) {
    c["iat"] = iat;
    c["nbf"] = nbf;
    c["exp"] = exp;
  };
}
// Builders that change one member of the default claims before they are signed normally.
std::function<void(Json&)> set(const char* key, Json v) {
  return [=](Json& c) { c[key] = v; };
}
std::function<void(Json&)> erase(const char* key) {
  return [=](Json& c) { c.erase(key); };
}
// Replaces one member's JSON text, for numbers the JSON library would not write.
std::function<std::string(const Json&)> rawMember(const char* key, std::string text) {
  // Puts a placeholder string in the member, dumps the JSON, then swaps the quoted placeholder for
  // raw text and signs that text as is, so forms like 1.0 or 18e8 reach Verify verbatim.
  return [=](const Json& c) {
    Json copy = c;
    copy[key] = "@@";
    std::string s = base::Dump(copy);
    // 4 is the placeholder's length including its two quotes.
    s.replace(s.find("\"@@\""), 4, text);
    return signer().SignText(s);
  };
}
// Signs arbitrary payload text, for inputs that are not a claims object at all.
std::function<std::string(const Json&)> payloadText(std::string text) {
  return [=](const Json&) { return signer().SignText(text); };
}
// Replaces the signature segment.
std::function<std::string(const Json&)> signature(std::string seg) {
  return [=](const Json& c) {
    std::string t = signer().Sign(c);
    // Keeps the valid token up to and including its last dot and appends the given segment.
    return t.substr(0, t.rfind('.') + 1) + seg;
  };
}

std::string utf8Repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// The claims, token and options hooks are optional and are applied in that order to fresh
// defaults.
struct Case {
  const char* name;
  std::string want;  // "" passes
  std::function<void(Json&)> claims = nullptr;
  std::function<std::string(const Json&)> token = nullptr;
  std::function<void(Options&)> options = nullptr;
};

TEST(Verify, EveryCheck) {
  // Same key id as the shared signer but its own key, so its tokens pass the key lookup and fail
  // the signature.
  const Signer other("test-run");
  // 64 bytes make 86 base64url characters with four unused trailing bits. Cutting to 84 characters
  // gives 63 bytes, and ending the 86 characters with 'B' sets a trailing bit.
  const std::string goodSig = [] {
    std::string t = signer().Sign(granttest::AgentClaims(kNow, ownKey()));
    return t.substr(t.rfind('.') + 1);
  }();
  const std::vector<Case> cases = {
      {"valid", ""},
      // Options.
      {"audience not known", "misconfigured", nullptr, nullptr, [](Options& o) { o.Audience = "tech"; }},
      {"no trusted keys", "misconfigured", nullptr, nullptr, [](Options& o) { o.TrustedKeys.reset(); }},
      {"now zero", "misconfigured", nullptr, nullptr, [](Options& o) { o.Now = 0; }},
      {"now negative", "misconfigured", nullptr, nullptr, [](Options& o) { o.Now = -5; }},
      {"tenant not an id", "misconfigured", nullptr, nullptr, [](Options& o) { o.Tenant = "acme corp"; }},
      {"agent without own key", "misconfigured", nullptr, nullptr, [](Options& o) { o.OwnKey.clear(); }},
      // Layout.
      {"three segments", "malformed", nullptr, [](const Json&) { return std::string("tovc1.test-run.e30"); }},
      {"five segments", "malformed", nullptr, [](const Json& c) { return signer().Sign(c) + ".x"; }},
      {"wrong prefix", "malformed", nullptr,
       [](const Json& c) { return "tovc2" + signer().Sign(c).substr(5); }},
      {"key id upper case", "malformed", nullptr,
       [](const Json& c) { return signer().SignSegments("Test-run", base::EncodeRawURL(base::Dump(c))); }},
      {"key id of 33 characters", "malformed", nullptr,
       [](const Json& c) {
         // One character over the key-id limit, yet signed correctly, so only the shape check can
         // refuse it.
         return signer().SignSegments(std::string(33, 'k'), base::EncodeRawURL(base::Dump(c)));
       }},
      {"key id starting with a dash", "malformed", nullptr,
       [](const Json& c) { return signer().SignSegments("-k", base::EncodeRawURL(base::Dump(c))); }},
      {"signature padded", "malformed", nullptr, signature(goodSig + "==")},
      {"signature with +", "malformed", nullptr, signature("+" + goodSig.substr(1))},
      {"signature with /", "malformed", nullptr, signature("/" + goodSig.substr(1))},
      {"signature empty", "malformed", nullptr, signature("")},
      {"signature of 63 bytes", "malformed", nullptr, signature(goodSig.substr(0, 84))},
      {"signature with trailing bits set", "malformed", nullptr, signature(goodSig.substr(0, 85) + "B")},
      {"payload padded", "malformed", nullptr,
       [](const Json& c) { return signer().SignSegments("test-run", base::EncodeStd(base::Dump(c))); }},
      {"payload with a foreign character", "malformed", nullptr,
       [](const Json&) { return signer().SignSegments("test-run", "e30*"); }},
      // Keys and signature.
      {"unknown key id", "unknown_kid", nullptr, nullptr,
       [](Options& o) {
         // The map holds only a different key id, so the token's kid is not found.
         o.TrustedKeys = Keys{{"tovhub-1", ownKey()}};
       }},
      {"no keys at all", "unknown_kid", nullptr, nullptr, [](Options& o) { o.TrustedKeys = Keys{}; }},
      {"trusted key of 31 bytes", "unknown_kid", nullptr, nullptr,
       [](Options& o) {
         // The right key id but a 31-byte key, refused as unknown_kid before any signature check.
         o.TrustedKeys = Keys{{"test-run", base::Bytes(31, 1)}};
       }},
      {"signed by another key", "bad_signature", nullptr, [&](const Json& c) { return other.Sign(c); }},
      {"payload changed after signing", "bad_signature", nullptr,
       [](const Json& c) {
         std::string t = signer().Sign(c);
         Json changed = c;
         changed["perms"] = {"view", "control", "terminal"};
         // Searching from 6 skips the "tovc1." prefix, so a is the start of the payload segment
         // and b the last dot; the payload is swapped while the old signature stays.
         std::size_t a = t.find('.', 6) + 1, b = t.rfind('.');
         return t.substr(0, a) + base::EncodeRawURL(base::Dump(changed)) + t.substr(b);
       }},
      // Payload.
      {"payload null", "bad_payload", nullptr, payloadText("null")},
      {"payload an array", "bad_payload", nullptr, payloadText("[]")},
      {"payload a second value", "bad_payload", nullptr, payloadText("{} {}")},
      {"payload followed by text", "bad_payload", nullptr, payloadText("{}x")},
      {"payload cut short", "bad_payload", nullptr, payloadText("{\"v\":1")},
      {"payload invalid UTF-8", "bad_payload", nullptr, payloadText("{\"v\":1,\"x\":\"\xff\"}")},
      {"payload with a comment", "bad_payload", nullptr, payloadText("{/* */}")},
      {"payload nested too deeply", "bad_payload", nullptr,
       rawMember("x", std::string(40, '[') + std::string(40, ']'))},
      {"payload followed by JSON white space", "", nullptr,
       [](const Json& c) { return signer().SignText(base::Dump(c) + " \t\r\n"); }},
      {"payload followed by a form feed", "bad_payload", nullptr,
       [](const Json& c) { return signer().SignText(base::Dump(c) + "\f"); }},
      // Version.
      {"v missing", "bad_version", erase("v")},
      {"v as 1.0", "bad_version", nullptr, rawMember("v", "1.0")},
      {"v as 1e0", "bad_version", nullptr, rawMember("v", "1e0")},
      {"v as a string", "bad_version", set("v", "1")},
      {"v of 2", "bad_version", set("v", 2)},
      // Audience and type.
      {"aud unknown", "bad_audience", set("aud", "tech")},
      {"aud missing", "bad_audience", erase("aud")},
      {"aud console for an agent", "wrong_audience",
       [](Json& c) {
         // Audience and type change together, so typ still matches aud and the first failure is
         // the audience mismatch.
         c["aud"] = "console";
         c["typ"] = "console-grant";
       }},
      {"typ of the other audience", "bad_type", set("typ", "console-grant")},
      {"typ missing", "bad_type", erase("typ")},
      // Ids.
      {"sid empty", "bad_sid", set("sid", "")},
      {"sid of 65", "bad_sid", set("sid", std::string(65, 's'))},
      {"sid of 64", "", set("sid", std::string(64, 's'))},
      {"sid with a dot", "bad_sid", set("sid", "a.b")},
      {"sid a number", "bad_sid", set("sid", 5)},
      {"tid with a space", "bad_tid", set("tid", "t v")},
      {"tid of another tenant", "wrong_tenant", set("tid", "acme")},
      {"tid of the configured tenant", "", set("tid", "acme"), nullptr,
       [](Options& o) { o.Tenant = "acme"; }},
      {"jti of 15", "bad_jti", set("jti", std::string(15, 'j'))},
      {"jti of 16", "", set("jti", std::string(16, 'j'))},
      {"jti of 65", "bad_jti", set("jti", std::string(65, 'j'))},
      // Times.
      {"iat zero", "bad_time", set("iat", 0)},
      {"iat negative", "bad_time", set("iat", -1)},
      {"iat as a string", "bad_time", set("iat", std::to_string(kNow))},
      {"iat with an exponent", "bad_time", nullptr, rawMember("iat", "18e8")},
      // Not JSON at all, so refused before the claims are read.
      {"iat with a leading zero", "bad_payload", nullptr, rawMember("iat", "0" + std::to_string(kNow))},
      {"iat with a fraction", "bad_time", nullptr, rawMember("iat", std::to_string(kNow) + ".0")},
      {"iat above 2^53-1", "bad_time", times(9007199254740992, 9007199254740992, 9007199254740993)},
      {"exp missing", "bad_time", erase("exp")},
      {"nbf null", "bad_time", set("nbf", nullptr)},
      {"nbf before iat", "bad_time", times(kNow, kNow - 1, kNow + 60)},
      {"nbf equal to exp", "bad_time", times(kNow, kNow + 60, kNow + 60)},
      {"lifetime 900", "", times(kNow - 100, kNow - 100, kNow + 800)},
      {"lifetime 901", "lifetime_too_long", times(kNow - 100, kNow - 100, kNow + 801)},
      {"nbf now+30", "", times(kNow + 30, kNow + 30, kNow + 300)},
      {"nbf now+31", "not_yet_valid", times(kNow + 31, kNow + 31, kNow + 300)},
      {"exp now-29", "", times(kNow - 300, kNow - 300, kNow - 29)},
      {"exp now-30", "expired", times(kNow - 300, kNow - 300, kNow - 30)},
      // Permissions.
      {"perms repeated", "bad_perms", set("perms", {"view", "view"})},
      {"perms without view", "bad_perms", set("perms", {"control"})},
      {"perms of nine", "bad_perms",
       set("perms",
           {"view", "control", "clipboard", "chat", "files", "terminal", "elevate", "record", "view"})},
      {"perms all eight", "",
       set("perms", {"record", "elevate", "terminal", "files", "chat", "clipboard", "control", "view"})},
      {"perms empty", "bad_perms", set("perms", Json::array())},
      {"perms unknown name", "bad_perms", set("perms", {"view", "admin"})},
      {"perms a number inside", "bad_perms", set("perms", {"view", 1})},
      {"perms a string", "bad_perms", set("perms", "view")},
      // Technician.
      {"tech missing", "bad_tech", erase("tech")},
      {"tech a string", "bad_tech", set("tech", "Alex")},
      {"tech name empty", "bad_tech", set("tech", {{"name", ""}})},
      {"tech name of 80", "", set("tech", {{"name", std::string(80, 'n')}})},
      {"tech name of 81", "bad_tech", set("tech", {{"name", std::string(81, 'n')}})},
      {"tech name of 40 emoji (80 units)", "", set("tech", {{"name", utf8Repeat("\U0001F600", 40)}})},
      {"tech name of 41 emoji (82 units)", "bad_tech", set("tech", {{"name", utf8Repeat("\U0001F600", 41)}})},
      {"tech name of 80 accented letters", "", set("tech", {{"name", utf8Repeat("\u00e9", 80)}})},
      {"tech name leading space", "bad_tech", set("tech", {{"name", " Alex"}})},
      {"tech name trailing no-break space", "bad_tech", set("tech", {{"name", "Alex\u00a0"}})},
      {"tech name leading ideographic space", "bad_tech", set("tech", {{"name", "\u3000Alex"}})},
      {"tech name inner space", "", set("tech", {{"name", "Alex Smith"}})},
      {"tech name line feed", "bad_tech", set("tech", {{"name", "Alex\nSmith"}})},
      {"tech name DEL", "bad_tech", set("tech", {{"name", "Alex\x7f"}})},
      {"tech name C1 control", "bad_tech", set("tech", {{"name", "Alex\u0085x"}})},
      {"tech name right-to-left override", "bad_tech", set("tech", {{"name", "Alex\u202Exe.txt"}})},
      {"tech name isolate", "bad_tech", set("tech", {{"name", "Alex\u2067x"}})},
      {"tech name line separator", "bad_tech", set("tech", {{"name", "A\u2028B"}})},
      {"tech name zero-width no-break space", "bad_tech", set("tech", {{"name", "A\ufeffB"}})},
      {"tech name left-to-right mark", "bad_tech", set("tech", {{"name", "A\u200eB"}})},
      {"tech name a number", "bad_tech", set("tech", {{"name", 7}})},
      // Job and recording.
      {"job null", "", set("job", nullptr)},
      {"job with ref", "", set("job", {{"ref", "JOB-1"}})},
      {"job empty", "bad_job", set("job", Json::object())},
      {"job ref of 33", "bad_job", set("job", {{"ref", std::string(33, 'r')}})},
      {"job ref of 32", "", set("job", {{"ref", std::string(32, 'r')}})},
      {"job a string", "bad_job", set("job", "JOB-1")},
      {"job ref with a tab", "bad_job", set("job", {{"ref", "JOB\t1"}})},
      {"rec null", "bad_rec", set("rec", nullptr)},
      {"rec a string", "bad_rec", set("rec", "true")},
      {"rec true", "", set("rec", true)},
      // Binding.
      {"cnf missing", "bad_cnf", erase("cnf")},
      {"cnf a string", "bad_cnf", set("cnf", "k")},
      {"cnf k missing", "bad_cnf", set("cnf", Json::object())},
      {"cnf k of 31 bytes", "bad_cnf", set("cnf", {{"k", base::EncodeRawURL(base::Bytes(31, 2))}})},
      {"cnf k padded", "bad_cnf", set("cnf", {{"k", base::EncodeStd(ownKey())}})},
      {"cnf k of another key", "cnf_mismatch", set("cnf", {{"k", base::EncodeRawURL(base::Bytes(32, 2))}})},
      {"own key of 31 bytes", "cnf_mismatch", set("cnf", {{"k", base::EncodeRawURL(base::Bytes(32, 2))}}),
       nullptr, [](Options& o) { o.OwnKey = base::Bytes(31, 2); }},
      {"own key of 33 bytes", "cnf_mismatch", nullptr, nullptr, [](Options& o) { o.OwnKey.push_back(0); }},
      {"console needs no cnf", "", [](Json& c) { c = granttest::ConsoleClaims(kNow); }, nullptr,
       [](Options& o) {
         // A console verifier may have no own key; that configuration rule applies only to the
         // agent audience.
         o.Audience = "console";
         o.OwnKey.clear();
       }},
  };
  // Each case starts from fresh default claims and options, so no case affects another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json claims = granttest::AgentClaims(kNow, ownKey());
    if (c.claims) c.claims(claims);
    // Without a token hook the claims are signed as usual.
    std::string token = c.token ? c.token(claims) : signer().Sign(claims);
    Options o = agentOptions();
    if (c.options) c.options(o);
    auto r = Verify(token, o);
    EXPECT_EQ(codeOf(r), c.want);
    if (!r) {
      // Failures must also carry the text "grant: " followed by the code.
      EXPECT_EQ(r.error().Text(), "grant: " + c.want);
    }
  }
}

TEST(Verify, ClaimsOfAGoodToken) {
  Json c = granttest::AgentClaims(kNow, ownKey());
  c["perms"] = {"view", "files", "chat"};
  c["job"] = {{"ref", "JOB-42"}};
  c["rec"] = true;
  // An unknown member must not make the payload fail.
  c["extra"] = {{"ignored", true}};
  auto r = Verify(signer().Sign(c), agentOptions());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Sid, "sess-1");
  EXPECT_EQ(r->Tid, "tov");
  EXPECT_EQ(r->Aud, "agent");
  EXPECT_EQ(r->Jti, c["jti"].get<std::string>());
  EXPECT_EQ(r->Iat, kNow);
  EXPECT_EQ(r->Nbf, kNow);
  EXPECT_EQ(r->Exp, kNow + 300);
  // Permissions come back in token order, not in the fixed Perms order.
  EXPECT_EQ(r->Perms, (std::vector<std::string>{"view", "files", "chat"}));
  EXPECT_EQ(r->Tech.Name, "Alex Technician");
  ASSERT_TRUE(r->Job);
  EXPECT_EQ(r->Job->Ref, "JOB-42");
  EXPECT_TRUE(r->Record);

  // Without job and rec, Job is empty and Record is false.
  c.erase("job");
  c.erase("rec");
  auto plain = Verify(signer().Sign(c), agentOptions());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Job);
  EXPECT_FALSE(plain->Record);
}

// A valid token padded (through an ignored member) to exactly `size`
// characters, and the keys that trust it.
std::pair<std::string, Keys> tokenOfLength(std::size_t size) {
  // Payload length in base64 grows in uneven steps and skips some sizes; a key id one character
  // longer shifts every token by one, so a size missed under the first id can be hit under the
  // second.
  for (const char* kid : {"test-run", "test-runx"}) {
    Signer s(kid);
    Json c = granttest::AgentClaims(kNow, ownKey());
    c["pad"] = "";
    std::size_t shortest = s.Sign(c).size();
    // Base64 makes four characters of three bytes.
    for (std::size_t pad = (size - shortest) * 3 / 4 - 4; pad < size; ++pad) {
      c["pad"] = std::string(pad, 'p');
      std::string t = s.Sign(c);
      if (t.size() == size) return {t, s.Trusted()};
      // Once past the size this key id cannot hit it, so the next id is tried.
      if (t.size() > size) break;
    }
  }
  // An empty pair on failure, which the caller's size assertion then catches.
  return {};
}

TEST(Verify, TokenLengthLimit) {
  // 4096 characters is the longest accepted token; one more is malformed before any other check.
  for (const auto& [size, want] : {std::pair<std::size_t, std::string>{4096, ""}, {4097, "malformed"}}) {
    auto [token, keys] = tokenOfLength(size);
    ASSERT_EQ(token.size(), size);
    Options o = agentOptions();
    // The padded token may be signed under the second key id, so its keys replace the defaults.
    o.TrustedKeys = keys;
    EXPECT_EQ(codeOf(Verify(token, o)), want) << size;
  }
}

// Keeps ids in a std::set that the test can inspect directly.
class MemorySeen : public Seen {
 public:
  bool Has(const std::string& jti) override { return ids.count(jti) > 0; }
  void Add(const std::string& jti) override { ids.insert(jti); }
  std::set<std::string> ids;
};

TEST(Verify, ReplayMemory) {
  MemorySeen seen;
  Options o = agentOptions();
  o.Seen = &seen;
  Json c = granttest::AgentClaims(kNow, ownKey());
  // A token failing a later check leaves no trace.
  Json bad = c;
  bad["cnf"] = {{"k", base::EncodeRawURL(base::Bytes(32, 9))}};
  EXPECT_EQ(codeOf(Verify(signer().Sign(bad), o)), "cnf_mismatch");
  EXPECT_TRUE(seen.ids.empty());

  std::string token = signer().Sign(c);
  EXPECT_EQ(codeOf(Verify(token, o)), "");
  EXPECT_EQ(seen.ids.count(c["jti"].get<std::string>()), 1u);
  // The same token is refused the second time, once its id is stored.
  EXPECT_EQ(codeOf(Verify(token, o)), "replayed");
}

TEST(ParseKeys, Entries) {
  Signer a("tovhub-1"), b("tovhub-2");
  std::string keyA = base::EncodeRawURL(a.PublicKey()), keyB = base::EncodeRawURL(b.PublicKey());
  // Spaces, tabs and a newline around entries are tolerated.
  Keys k = ParseKeys(" tovhub-1:" + keyA + " ,\ttovhub-2:" + keyB + "\n");
  EXPECT_EQ(k, (Keys{{"tovhub-1", a.PublicKey()}, {"tovhub-2", b.PublicKey()}}));

  EXPECT_EQ(ParseKeys(""), Keys{});
  // The test-1 id is dropped even with a valid key.
  EXPECT_EQ(ParseKeys("test-1:" + keyA), Keys{});
  EXPECT_EQ(ParseKeys("Tovhub-1:" + keyA), Keys{});                  // upper-case id
  // A 32-byte key is 43 characters, so one fewer or one more cannot be a key.
  EXPECT_EQ(ParseKeys("tovhub-1:" + keyA.substr(1)), Keys{});        // 42 characters
  EXPECT_EQ(ParseKeys("tovhub-1:" + keyA + "A"), Keys{});            // 44 characters
  EXPECT_EQ(ParseKeys("tovhub-1:" + keyA.substr(1) + "="), Keys{});  // padding
  // A repeated id keeps the later key.
  EXPECT_EQ(ParseKeys("tovhub-1:" + keyA + ",tovhub-1:" + keyB), (Keys{{"tovhub-1", b.PublicKey()}}));
  EXPECT_EQ(ParseKeys("junk,,tovhub-2:" + keyB + ",test-1:" + keyA), (Keys{{"tovhub-2", b.PublicKey()}}));
  // TrustedKeys must equal a fresh parse of the build-time list.
  EXPECT_EQ(TrustedKeys(), ParseKeys(BuildKeys));
}

TEST(ParseKeys, TestKeyIdIsNeverTrusted) {
  Signer t("test-1");
  Options o = agentOptions();
  // ParseKeys drops the test-1 entry and leaves an empty but present map, so Verify reports
  // unknown_kid rather than misconfigured.
  o.TrustedKeys = ParseKeys(t.KeyEntry());
  EXPECT_EQ(codeOf(Verify(t.Sign(granttest::AgentClaims(kNow, ownKey())), o)), "unknown_kid");
}

TEST(SafeText, Limits) {
  // max counts UTF-16 units, so a single emoji, two units, exceeds a limit of one.
  EXPECT_TRUE(safeText("a", 1));
  EXPECT_FALSE(safeText("ab", 1));
  EXPECT_FALSE(safeText("", 10));
  EXPECT_EQ(jsLen("\U0001F600"), 2u);
  EXPECT_FALSE(safeText("\U0001F600", 1));
  // White space beyond ASCII is refused at either end; a zero-width space is neither white space
  // nor unsafe, so it passes inside text.
  EXPECT_FALSE(safeText("a\u2003", 10));  // em space
  EXPECT_FALSE(safeText("\u1680a", 10));  // Ogham space mark
  EXPECT_TRUE(safeText("a\u200bb", 10));  // zero-width space is not refused
}

}  // namespace
}  // namespace tovc::grant
