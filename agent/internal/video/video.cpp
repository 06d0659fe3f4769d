/*
 * Joins the option checks to the platform factory, so newPlatformH264 receives only checked
 * options with defaults filled in.
 */
#include "video/video.h"

namespace tovc::video {

base::Result<std::unique_ptr<Encoder>> NewH264(Options o) {
  base::Result<Options> checked = checkOptions(o);
  // A failed check returns its error as is, and no platform encoder is made.
  if (!checked) return std::unexpected(checked.error());
  return newPlatformH264(*checked);
}

}  // namespace tovc::video
