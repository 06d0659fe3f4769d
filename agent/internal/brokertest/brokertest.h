// A scripted broker for session tests: a WebSocket server on 127.0.0.1 that
// speaks the agent protocol message by message as a test tells it, signs
// grants with a key made for the test process, and checks what the agent
// sent, including its signed consent decisions.
//
// Threads: a test drives one Agent from one thread; Send may also be called
// from other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "grant/granttest.h"
#include "wstest/wstest.h"

namespace tovc::brokertest {

// The broker's signing key, made once per test process.
const granttest::Signer& Signer();

// What goes into a grant; Claims() fills in the rest.
struct GrantSpec {
  std::string Sid = "sess-1";
  std::string Jti = "jti-0123456789abcdef";
  std::vector<std::string> Perms = {"view", "control", "clipboard", "chat", "files"};
  std::string Tech = "Sam Taylor";
  std::string JobRef;
  std::int64_t Now = 0;  // issue time, whole Unix seconds; 0: the system clock
  std::string Key;       // the agent's key (base64url); empty: the one from its hello
};

// One agent connection.
class Agent {
 public:
  explicit Agent(std::unique_ptr<wstest::Peer> p) : p_(std::move(p)) {}

  // The next message, decoded; fails on anything but a JSON text frame.
  base::Result<base::Json> Read();
  // The next message; fails when its "t" is not `t`.
  base::Result<base::Json> Expect(const std::string& t);
  // Reads messages until one of type `t`, returning it; the skipped ones are
  // appended to `skipped` when given.
  base::Result<base::Json> ReadUntil(const std::string& t, std::vector<base::Json>* skipped = nullptr);
  base::Status Send(const base::Json& m);
  // Reads "agent.hello" and "agent.join" and keeps them.
  base::Status ReadHello();
  // Sends "join.ok" with a grant made from `g` and "now" = `now` (omitted
  // when 0). Remembers the grant's sid and jti for consent checks.
  base::Status JoinOK(GrantSpec g = {}, std::int64_t now = 0);
  // Checks an "agent.consent" message's signature against the hello key and
  // the remembered grant.
  base::Status VerifyConsent(const base::Json& consent) const;
  // Waits for the agent's close frame and returns its code and reason.
  base::Result<std::pair<int, std::string>> WaitClose();
  void Close() { p_->Close(); }

  base::Json hello;
  base::Json join;
  std::string sid;
  std::string jti;

 private:
  std::unique_ptr<wstest::Peer> p_;
};

class Broker {
 public:
  static base::Result<std::unique_ptr<Broker>> Start();
  // The agent's broker URL.
  std::string URL() const { return srv_->URL("/v1/agent"); }
  // Accepts the agent's connection and completes the upgrade.
  base::Result<std::unique_ptr<Agent>> Accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Close() { srv_->Close(); }

 private:
  std::unique_ptr<wstest::Server> srv_;
};

// The grant's claims as the broker would issue them.
base::Json Claims(const GrantSpec& g);

}  // namespace tovc::brokertest
