/*
 * Implements the scripted test broker. Broker::Start listens, Accept upgrades one connection into
 * an Agent, and the test then steps through the agent protocol with Agent's read and send helpers.
 * ReadHello must run before JoinOK and VerifyConsent, because both use the key from the stored
 * hello. JoinOK records the sid and jti from which VerifyConsent rebuilds the signed consent text.
 * Grants are the claims from Claims, signed by the process-wide Signer.
 */
#include "brokertest/brokertest.h"

#include <chrono>

#include "base/base64.h"
#include "crypto/crypto.h"

namespace tovc::brokertest {

namespace {

std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const granttest::Signer& Signer() {
  // A function-local static, built on first use and shared by every test in the process.
  static const granttest::Signer s("test-run");
  return s;
}

base::Json Claims(const GrantSpec& g) {
  // Now of 0 falls back to the system clock. nbf equals iat and exp is 600 seconds later, e.g. iat
  // 1000 gives exp 1600.
  std::int64_t iat = g.Now ? g.Now : systemNow();
  base::Json c = {{"v", 1},
                  {"aud", "agent"},
                  {"typ", "agent-grant"},
                  {"sid", g.Sid},
                  {"tid", "tov"},
                  {"jti", g.Jti},
                  {"iat", iat},
                  {"nbf", iat},
                  {"exp", iat + 600},
                  {"perms", g.Perms},
                  {"tech", {{"name", g.Tech}}},
                  {"cnf", {{"k", g.Key}}}};
  // The "job" claim is present only when JobRef is set.
  if (!g.JobRef.empty()) c["job"] = {{"ref", g.JobRef}};
  return c;
}

base::Result<base::Json> Agent::Read() {
  auto text = p_->ReadText();
  if (!text) return base::Fail(text.error());
  return base::ParseObject(*text);
}

base::Result<base::Json> Agent::Expect(const std::string& t) {
  auto m = Read();
  if (!m) return m;
  // The error carries the whole received message, for diagnosis.
  if (m->value("t", "") != t) return base::Fail("expected " + t + ", got " + base::Dump(*m));
  return m;
}

base::Result<base::Json> Agent::ReadUntil(const std::string& t, std::vector<base::Json>* skipped) {
  for (;;) {
    auto m = Read();
    // A read error also ends the loop and is returned. Otherwise it keeps reading until a message
    // of type t arrives.
    if (!m || m->value("t", "") == t) return m;
    if (skipped) skipped->push_back(*m);
  }
}

base::Status Agent::Send(const base::Json& m) { return p_->SendText(base::Dump(m)); }

base::Status Agent::ReadHello() {
  auto h = Expect("agent.hello");
  if (!h) return base::Fail(h.error());
  hello = *h;
  auto j = Expect("agent.join");
  if (!j) return base::Fail(j.error());
  join = *j;
  return {};
}

base::Status Agent::JoinOK(GrantSpec g, std::int64_t now) {
  // Without an earlier ReadHello, hello holds no "key" and the grant gets an empty one.
  if (g.Key.empty()) g.Key = hello.value("key", "");
  sid = g.Sid;
  jti = g.Jti;
  base::Json m = {{"t", "join.ok"}, {"grant", Signer().Sign(Claims(g))}};
  // A now of 0 leaves the field out.
  if (now) m["now"] = now;
  return Send(m);
}

base::Status Agent::VerifyConsent(const base::Json& c) const {
  auto pub = base::DecodeRawURL(hello.value("key", ""));
  auto sig = base::DecodeRawURL(c.value("sig", ""));
  if (!pub || !sig) return base::Fail("consent: key or signature is not base64url");
  std::string decision = c.value("decision", "");
  std::string perms;
  if (auto it = c.find("perms"); it != c.end()) {
    // Joins perms with commas and no trailing comma, e.g. ["view","chat"] gives "view,chat"; a
    // missing "perms" gives an empty string.
    for (std::size_t i = 0; i < it->size(); ++i) perms += (i ? "," : "") + (*it)[i].get<std::string>();
  }
  // Must match the agent's signed text field for field. A missing "ts" counts as 0.
  std::string text = "tovc1-consent\n" + sid + "\n" + jti + "\n" + decision + "\n" + perms + "\n" +
                     std::to_string(c.value("ts", std::int64_t{0}));
  if (!crypto::Verify(*pub, crypto::AsBytes(text), *sig))
    return base::Fail("consent: signature does not verify");
  return {};
}

base::Result<std::pair<int, std::string>> Agent::WaitClose() {
  for (;;) {
    auto f = p_->ReadFrame();
    if (!f) return base::Fail(f.error());
    // Opcode 8 is the WebSocket close frame; any other frame is discarded.
    if (f->op == 8) return std::pair<int, std::string>{f->CloseCode(), f->CloseReason()};
  }
}

base::Result<std::unique_ptr<Broker>> Broker::Start() {
  auto srv = wstest::Server::Listen();
  if (!srv) return base::Fail(srv.error());
  auto b = std::make_unique<Broker>();
  b->srv_ = std::move(*srv);
  return b;
}

base::Result<std::unique_ptr<Agent>> Broker::Accept(std::chrono::milliseconds timeout) {
  auto p = srv_->AcceptUpgraded(timeout);
  if (!p) return base::Fail(p.error());
  return std::make_unique<Agent>(std::move(*p));
}

}  // namespace tovc::brokertest
