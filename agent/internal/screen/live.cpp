// The state the session and the pipeline share.
#include "screen/screen.h"

namespace tovc::screen {

std::string Live::preset() const {
  std::lock_guard lock(presetMu_);
  return preset_;
}

void Live::setPreset(std::string name) {
  {
    std::lock_guard lock(presetMu_);
    preset_ = std::move(name);
  }
  poke();  // a still screen is made again at once for the new preset
}

}  // namespace tovc::screen
