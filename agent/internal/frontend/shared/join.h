// What every front end takes and tells alike: the shape of the join code the
// customer types, and the sentence shown when a session ends.
#pragma once

#include <regex>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tovc {

// Six digits, blanks already removed.
extern const std::regex codeRE;

struct outcomeText {
  std::string msg;
  bool exit = false;  // the front end closes instead of offering to join again
};
// `ctx` is the session's context: ended by the customer, it means a normal end.
outcomeText outcome(const base::Status& result, const base::Ctx& ctx);

}  // namespace tovc
