// The diagnostic tools on Windows: PowerShell scripts whose JSON output is
// decoded here, and taskkill.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "control/interfaces.h"

namespace tovc::control {

// The scripts, without the output-encoding prefix that ps adds.
extern const char* const kSysInfoScript;
extern const char* const kProcessesScript;

// Runs one PowerShell script hidden (ended with ctx) and decodes its output
// as JSON into `out`. "Windows couldn't provide that information" when
// PowerShell can't run or fails; the JSON reader's own text when the output
// isn't JSON.
base::Status ps(const base::Ctx& ctx, const std::string& script, base::Json& out);

class PowerShellTools : public Tools {
 public:
  base::Status Kill(const base::Ctx& ctx, std::int64_t pid) override;
  base::Result<std::vector<Process>> Processes(const base::Ctx& ctx) override;
  base::Result<base::Json> SysInfo(const base::Ctx& ctx) override;
};

}  // namespace tovc::control
