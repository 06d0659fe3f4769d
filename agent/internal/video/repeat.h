// Pictures that show the previous picture again, put between an H.264
// encoder's own: a P slice whose every macroblock is skipped costs a few
// bytes and no encoding, and decodes to exactly the picture before it.
//
// Every picture, the encoder's and the repeats, is numbered one after the
// other (frame_num and picture order count), so the encoder's non-IDR slices
// are renumbered as they pass. A repeat is a reference picture: it becomes
// the decoder's reference, and as its pixels equal the encoder's reference
// the encoder's next picture predicts from the same samples.
//
// Repeats are written only for the forms they can be written for: frames
// (no fields), CAVLC, one slice group, no weighted prediction, no scaling
// matrices, picture order count type 0 or 2.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "video/video.h"

namespace tovc::video {

// The parts of a sequence and a picture parameter set that the slice
// headers depend on.
struct StreamForm {
  int spsID = -1;
  int frameNumBits = 0;  // log2_max_frame_num
  int pocType = 0;
  int pocLsbBits = 0;  // log2_max_pic_order_cnt_lsb (type 0)
  int mbs = 0;         // macroblocks in a picture
  bool fieldsOrUnsupported = false;
  int ppsID = -1;
  bool bottomFieldPOC = false;
  bool deblockingControl = false;
  bool redundantPicCnt = false;
  bool ppsUnsupported = false;
};

class Repeater {
 public:
  // The encoder's access unit, renumbered after the pictures so far. A key
  // frame (IDR) passes unchanged and starts the numbering again.
  Unit Pass(Unit au);
  // An access unit that shows the last picture again; none before the first
  // key frame or when the stream's form cannot take one.
  std::optional<Unit> Next();

 private:
  bool supported() const;
  void renumber(std::vector<std::uint8_t>& rbsp);

  StreamForm form_;
  bool started_ = false;  // a key frame passed with a supported form
  int frameNum_ = 0;      // of the last reference picture
  int poc_ = 0;           // the lsb of the last picture
  int refIdc_ = 1;        // of the encoder's last picture
};

// Annex B helpers, public for tests: a NAL unit's payload without or with
// emulation prevention bytes.
std::vector<std::uint8_t> Unescape(std::span<const std::uint8_t> nal);
std::vector<std::uint8_t> Escape(std::span<const std::uint8_t> rbsp);

}  // namespace tovc::video
