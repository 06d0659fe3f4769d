#include "control/tools_output.h"

namespace tovc::control {

using base::Json;

base::Result<Json> decodeJSON(std::string_view text) {
  if (text.size() > kMaxToolOutput) return base::Fail("the script's output is too long");
  return base::ParseValue(text);
}

base::Result<std::vector<Process>> decodeProcesses(const Json& list) {
  if (!list.is_array()) return base::Fail("process list: not a list");
  std::vector<Process> out;
  for (const Json& item : list) {
    if (!item.is_object()) return base::Fail("process list: not an object");
    auto pid = base::Field<std::int64_t>(item, "pid");
    auto name = base::Field<std::string>(item, "name");
    auto mem = base::Field<double>(item, "memMB");
    auto cpu = base::Field<double>(item, "cpuS");
    auto title = base::Field<std::string>(item, "title");
    auto user = base::Field<bool>(item, "user");
    for (const base::Error* e :
         {pid ? nullptr : &pid.error(), name ? nullptr : &name.error(), mem ? nullptr : &mem.error(),
          cpu ? nullptr : &cpu.error(), title ? nullptr : &title.error(), user ? nullptr : &user.error()}) {
      if (e) return base::Fail(*e);
    }
    out.push_back({*pid, *name, *mem, *cpu, *title, *user});
  }
  return out;
}

}  // namespace tovc::control
