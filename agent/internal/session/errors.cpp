/*
 * Defines the session's end errors. A join error carries the broker's code both as a typed
 * JoinError payload and in its text; for example, code "x" gives "join failed: x".
 */
#include "session/errors.h"

namespace tovc::session {

const base::ErrorKind JoinErrorKind{"session.JoinError"};

base::Error NewJoinError(const std::string& code) {
  return base::Error::Typed(JoinErrorKind, "join failed: " + code, JoinError{code});
}

const base::Error ErrDeclined = base::Error::New("you declined the session");
const base::Error ErrRebooting =
    base::Error::New("restarting the computer; Mirra Connect will reconnect after you sign in");
const base::Error ErrHandedOver =
    base::Error::New("continuing as administrator in a new Mirra Connect window");

}  // namespace tovc::session
