// Builds without a platform screen source.
#include "capture/capture.h"

namespace tovc::capture {

std::shared_ptr<Source> NewNative() { return nullptr; }

}  // namespace tovc::capture
