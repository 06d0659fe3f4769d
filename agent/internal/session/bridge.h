// What the control handler gets from the session: its options record, built
// from the runner, the configuration and the verified grant.
#pragma once

#include "control/control.h"
#include "grant/grant.h"
#include "session/runner.h"

namespace tovc::session {

// The handler's options for this session. The runner must outlive the
// handler; the closures reach the current peer through the runner.
control::Deps handlerDeps(runner& r, const grant::Claims& claims);

}  // namespace tovc::session
