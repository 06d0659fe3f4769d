// The ways a session can end that callers tell apart. All are matched through
// any wrapping (err.Is / err.Find).
#pragma once

#include <string>

#include "base/error.h"

namespace tovc::session {

// The broker refused the join; Code is the "join.error" code.
struct JoinError {
  std::string Code;
};
extern const base::ErrorKind JoinErrorKind;
// Text "join failed: " + code.
base::Error NewJoinError(const std::string& code);

extern const base::Error ErrDeclined;    // "you declined the session"
extern const base::Error ErrRebooting;   // restarting; resumes after sign-in
extern const base::Error ErrHandedOver;  // an administrator instance continues

}  // namespace tovc::session
