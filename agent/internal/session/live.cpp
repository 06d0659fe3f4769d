#include "session/runner.h"

namespace tovc::session {

std::string live::preset() const {
  std::lock_guard lock(presetMu_);
  return preset_;
}

void live::setPreset(std::string name) {
  {
    std::lock_guard lock(presetMu_);
    preset_ = std::move(name);
  }
  poke();  // a still screen is made again at once for the new preset
}

}  // namespace tovc::session
