// The pipeline's console messages and the pointer painted into frames.
#include "base/base64.h"
#include "screen/pipeline.h"

namespace tovc::screen {

// The grabber sends this as a pause starts (true) and as it ends (false).
base::Json shareMsg(bool paused) { return {{"t", "share"}, {"paused", paused}}; }

base::Json curMsg(const capture::Pointer& p, bool recording) {
  // Coordinates are rounded to four places. The shape id goes as a decimal string, the same form
  // as curshapeMsg's id, so the two can be matched.
  return {{"t", "cur"},     {"x", roundTo(p.X, 4)},         {"y", roundTo(p.Y, 4)},
          {"v", p.Visible}, {"s", std::to_string(p.Shape)}, {"f", recording}};
}

base::Json curshapeMsg(const capture::PointerShape& s) {
  // The PNG bytes go base64-encoded, with the hot spot as numbers.
  return {{"t", "curshape"},
          {"id", std::to_string(s.ID)},
          {"png", base::EncodeStd(s.PNG)},
          {"hx", s.HotX},
          {"hy", s.HotY}};
}

void PointerInFrame(capture::Source* src, const Live& lv) {
  if (auto* ps = dynamic_cast<capture::PointerSource*>(src)) {
    // The pointer is painted into frames unless the console draws it locally. While recording, it
    // is painted in either way.
    ps->SetPointerInFrame(!lv.pointerLocal || lv.recording);
  }
}

}  // namespace tovc::screen
