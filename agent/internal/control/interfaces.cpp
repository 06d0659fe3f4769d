/*
 * Serializes one process record to a JSON object, leaving out the title member when it is empty.
 */
#include "control/interfaces.h"

namespace tovc::control {

void to_json(base::Json& j, const Process& p) {
  j = base::Json{{"pid", p.PID}, {"name", p.Name}, {"memMB", p.MemMB}, {"cpuS", p.CPU}, {"user", p.User}};
  if (!p.Title.empty()) j["title"] = p.Title;
}

}  // namespace tovc::control
