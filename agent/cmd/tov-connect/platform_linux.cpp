// Linux start-up: the X11 desktop's abilities when a display is there, the
// shell and the tools; restart and elevation are not offered.
#include <sys/utsname.h>
#include <unistd.h>

#include <regex>

#include "capture/capture.h"
#include "clipboard/clipboard.h"
#include "control/process.h"
#include "entry.h"
#include "input/input.h"

namespace tovc {

std::string osVersion() {
  utsname u{};
  if (uname(&u) != 0) return "";
  std::cmatch m;
  if (!std::regex_search(u.release, m, std::regex(R"(^(\d+)\.(\d+)(?:\.(\d+))?)"))) return "";
  return m[1].str() + "." + m[2].str() + "." + (m[3].matched ? m[3].str() : "0");
}

void installPlatform(session::Config& cfg) {
  cfg.Source = capture::NewNative();
  cfg.Input = input::NewNative();
  cfg.Clipboard = clipboard::NewNative();
  cfg.Tools = control::NativeTools();
  cfg.Shell = control::DefaultShell;
  cfg.Elevated = geteuid() == 0;
}

// Linux has no boot mode to leave after a restart.
void onResume() {}

}  // namespace tovc
