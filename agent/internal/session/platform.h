// The restart, resume and elevation operations that a hand-over needs. Filled
// by start-up from the power package; each may be absent (an empty function),
// which makes the matching feature unavailable.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace tovc::session {

struct Platform {
  // Arrange that the agent starts after the next sign-in with this resume
  // ticket; mode "safe" or "exit_safe" also sets the boot mode.
  std::function<base::Status(const std::string& ticket, const std::string& mode)> PrepareResume;
  // Undo PrepareResume(ticket, mode): the resume entry, and for "safe" the
  // boot mode too.
  std::function<void(const std::string& mode)> CancelResume;
  // Restart the computer.
  std::function<base::Status()> Restart;
  // Start an elevated copy of the agent that resumes with the ticket.
  std::function<base::Status(const std::string& ticket)> RelaunchElevated;
};

}  // namespace tovc::session
