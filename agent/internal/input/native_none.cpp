// Builds without a platform injector.
#include "input/input.h"

namespace tovc::input {

std::shared_ptr<Injector> NewNative() { return nullptr; }

}  // namespace tovc::input
