// What the diagnostic scripts print, decoded: JSON text read with the
// bounded parser (the output is only as trustworthy as the window titles and
// names of the programs it lists), and the process list's records.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "control/interfaces.h"

namespace tovc::control {

// Far more than any computer's process list or system information prints.
inline constexpr std::size_t kMaxToolOutput = 4 << 20;

// One JSON value of at most kMaxToolOutput bytes, nested at most
// base::MaxDepth levels; the reader's own text on error. Never throws.
base::Result<base::Json> decodeJSON(std::string_view text);
// The process script's list; an error when it isn't a list of objects of the
// expected types.
base::Result<std::vector<Process>> decodeProcesses(const base::Json& list);

}  // namespace tovc::control
