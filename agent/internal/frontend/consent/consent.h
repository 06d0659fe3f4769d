// What the customer reads before the technician gets any power: the one
// table of permission descriptions, the connect-time consent question and the
// per-permission question, and the console's way of asking. Window front ends
// implement Asker with their own dialogs but take their wording from here.
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"

namespace tovc::consent {

// Permission name → description; fixed at start-up, read-only afterwards.
extern const std::map<std::string, std::string> Describe;
// The permissions that connect-time consent can grant, in display order.
extern const std::vector<std::string> ScreenPerms;

struct Request {
  std::string TechName;
  std::string JobRef;
  std::vector<std::string> Perms;
  bool Resume = false;
  bool Elevated = false;
};

struct Answer {
  bool Allow = false;
  std::vector<std::string> Perms;  // meaningful only when Allow
};

// Asks the customer. May be called from any thread; blocks until the answer
// or the end of the context, whose error is then returned.
class Asker {
 public:
  virtual ~Asker() = default;
  virtual base::Result<Answer> Ask(const base::Ctx& ctx, const Request& r) = 0;
};

// The full connect-time consent text shown on the console.
std::string Message(const Request& r);
// The yes/no question for one permission asked during a session.
std::string PermQuestion(const std::string& tech, const std::string& perm);
// The permissions of `offered` that connect-time consent can grant, in the
// order of `offered`.
std::vector<std::string> Allowed(const std::vector<std::string>& offered);

// The console front end's asker: writes the question to Out and reads one
// line from In. The line is read on a thread of its own so that the caller
// is never held past its context; that reader stays blocked on In until a
// line or end of input arrives (In is the process's standard input, which
// outlives every session).
class Terminal : public Asker {
 public:
  Terminal(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Not for concurrent calls. A question whose context ends first leaves its
  // reader waiting for the line; the next question reuses that reader.
  base::Result<Answer> Ask(const base::Ctx& ctx, const Request& r) override;

 private:
  base::Result<std::string> readLine(const base::Ctx& ctx);
  void joinReader();

  std::istream& in_;
  std::ostream& out_;
  std::shared_ptr<base::Queue<std::string>> line_;
  std::thread reader_;
};

}  // namespace tovc::consent
