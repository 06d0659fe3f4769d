// One support session, from the join code to its end: Run is the one entry
// through which a front end runs a session.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "session/config.h"
#include "session/errors.h"
#include "session/ui.h"

namespace tovc::session {

// Runs one whole session: joins the broker with cfg's code or ticket, checks
// the grant, asks the customer's consent and, when they allow viewing, runs
// the session until one side ends it. Blocks the calling thread; cancelling
// ctx ends the session (the broker is told the customer ended it) and Run
// then returns no error. Errors: "need exactly one of code or ticket";
// "could not reach Tovrin: …"; "timed out waiting for Tovrin"; a JoinError;
// "Tovrin's reply could not be verified (…) — session refused"; "session
// ended: …"; ErrDeclined; ErrRebooting or ErrHandedOver after a hand-over;
// "connection to Tovrin lost: …"; "the connection to your technician
// failed"; the context's error when cancelled before the session runs.
base::Status Run(const base::Ctx& ctx, Config cfg);

}  // namespace tovc::session
