// A build without a platform encoder: NewH264 always reports ErrUnsupported,
// and the session keeps to still frames.
#include "video/video.h"

namespace tovc::video {

base::Result<std::unique_ptr<Encoder>> newPlatformH264(const Options&) { return base::Fail(ErrUnsupported); }

}  // namespace tovc::video
