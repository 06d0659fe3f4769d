// Restarting the computer (also into and out of Safe Mode) and restarting the
// agent as administrator, each followed by a reconnect with a resume ticket
// registered to run once at the next sign-in. Windows only.
//
// Threads: every operation may be called from any thread; those that run a
// system program (bcdedit, shutdown) block until it has ended.
#pragma once

#include <string>

#include "base/error.h"
#include "session/platform.h"

namespace tovc::power {

// The customer answered No in the administrator prompt.
extern const base::Error ErrCancelled;  // "the administrator prompt was cancelled"

// The process token is elevated; any failure counts as not elevated.
bool IsElevated();

// Registers the agent to start once at the next sign-in with " --resume
// <ticket>" (per user, or for the machine when elevated) and, for mode
// "safe" or "exit_safe" (which need elevation), switches the next boot into
// or out of Safe Mode. `ticket` must be a resume ticket (43 characters of
// unpadded base64url). A failed switch into Safe Mode leaves nothing behind.
base::Status PrepareResume(const std::string& ticket, const std::string& mode);
// Takes back what PrepareResume(ticket, mode) did: removes the resume entry
// and, for "safe", the switch into Safe Mode (leaving Safe Mode is never
// taken back); nothing registered is no error.
void CancelResume(const std::string& mode);
// Schedules a restart of the computer in 5 seconds.
base::Status Restart();
// Makes the next boot a normal one; needs elevation.
base::Status LeaveSafeMode();
// The system was started in Safe Mode.
bool InSafeMode();
// Starts an elevated copy of the agent resuming with `ticket`: ErrCancelled
// when the customer declines the prompt.
base::Status RelaunchElevated(const std::string& ticket);

// The four hand-over operations for the session's configuration.
session::Platform NewPlatform();

}  // namespace tovc::power
