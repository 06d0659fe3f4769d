// The customer's clipboard as plain Unicode text, for the control handler's
// Clipboard interface.
//
// Threads: Get, Set and Seq may be called from any thread; the system
// serialises clipboard access across processes.
#pragma once

#include <memory>

#include "control/interfaces.h"

namespace tovc::clipboard {

// The platform's clipboard, or nullptr when this build has none.
std::shared_ptr<control::Clipboard> NewNative();

}  // namespace tovc::clipboard
