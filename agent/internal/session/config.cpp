/*
 * Lists the permissions to offer: "view", "chat" and "record" always, then each one whose ability
 * is present, for example "terminal" when either Shell or Tools is set.
 */
#include "session/config.h"

namespace tovc::session {

std::vector<std::string> Config::supported() const {
  std::vector<std::string> out = {"view", "chat", "record"};
  if (Input) out.push_back("control");
  if (Clipboard) out.push_back("clipboard");
  if (!FilesDir.empty()) out.push_back("files");
  if (Shell || Tools) out.push_back("terminal");
  if (Platform.RelaunchElevated || Elevated) out.push_back("elevate");
  return out;
}

}  // namespace tovc::session
