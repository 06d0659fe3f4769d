// Builds without an overlay window.
#include "laser/laser.h"

namespace tovc::laser {

std::shared_ptr<control::Laser> NewNative(std::shared_ptr<capture::MultiMonitor>) { return nullptr; }

}  // namespace tovc::laser
