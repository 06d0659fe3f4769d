/*
 * Lets an H.264 stream be extended with synthesised pictures: P slices in which every macroblock
 * is skipped. Repeater.Pass reads each SPS and PPS into its stream form, restarts the frame_num
 * and POC counters at each IDR, and rewrites the headers of later non-IDR slices in place so that
 * their numbers continue from those counters. Next uses the same counters to build a fresh slice
 * for the next number, and returns nothing until an IDR has been seen under a supported form.
 * BitReader and BitWriter handle Exp-Golomb fields, and Escape and Unescape add or remove
 * emulation-prevention bytes around the raw payload.
 */
#include "video/repeat.h"

#include <cstdint>

#include "video/nal.h"

namespace tovc::video {

namespace {

constexpr int kSliceP = 5;  // P, and every slice of the picture is P

// Reads bits of an RBSP; reading past its end gives zeros and sets `over`.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> b) : b_(b) {}
  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }
  // Counts leading zeros (the terminating one is consumed by the loop test), then reads that many
  // bits: 00111 gives 3 + 3 = 6. Thirty-two or more zeros count as overrun.
  std::uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && !over && zeros < 32) ++zeros;
    if (zeros >= 32) over = true;
    return over ? 0 : (std::uint32_t(1) << zeros) - 1 + bits(zeros);
  }
  // Signed values are only skipped, and they take the same bit length as ue.
  void se() { (void)ue(); }
  std::size_t pos() const { return pos_; }
  bool over = false;

 private:
  std::uint32_t bit() {
    if (pos_ >= b_.size() * 8) {
      over = true;
      return 0;
    }
    std::uint32_t v = b_[pos_ / 8] >> (7 - pos_ % 8) & 1;
    ++pos_;
    return v;
  }
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

class BitWriter {
 public:
  void bits(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit(v >> i & 1);
  }
  // Writes len zeros, then x = v + 1 in len + 1 bits, most significant bit first. v = 0 gives 1,
  // and v = 5 gives 00110.
  void ue(std::uint32_t v) {
    const std::uint64_t x = std::uint64_t(v) + 1;
    int len = 0;
    while (x >> (len + 1)) ++len;
    bits(0, len);
    for (int i = len; i >= 0; --i) bit(std::uint32_t(x >> i & 1));
  }
  // rbsp_trailing_bits: a one, then zeros to the byte boundary.
  std::vector<std::uint8_t> finish() {
    bit(1);
    while (n_ % 8 != 0) bit(0);
    return std::move(out_);
  }

 private:
  void bit(std::uint32_t b) {
    // Starts a new zero byte whenever a byte boundary is reached, so only one-bits need setting.
    if (n_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= std::uint8_t(0x80 >> (n_ % 8));
    ++n_;
  }
  std::vector<std::uint8_t> out_;
  std::size_t n_ = 0;
};

// Overwrites n bits at bit offset pos without changing the buffer length. renumber relies on this
// because the new values keep the fields' fixed widths.
void putBits(std::vector<std::uint8_t>& b, std::size_t pos, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i, ++pos) {
    const auto mask = std::uint8_t(0x80 >> (pos % 8));
    if (v >> (n - 1 - i) & 1) {
      b[pos / 8] |= mask;
    } else {
      b[pos / 8] &= std::uint8_t(~mask);
    }
  }
}

// Profile IDs whose SPS carries the chroma-format, bit-depth and scaling-matrix fields read after
// seq_parameter_set_id.
bool highProfile(std::uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

void readSPS(std::span<const std::uint8_t> rbsp, StreamForm& f) {
  BitReader r(rbsp);
  const std::uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  f.spsID = int(r.ue());
  // Set first so that any early return leaves the form unsupported. It is cleared only after every
  // check passes.
  f.fieldsOrUnsupported = true;
  if (highProfile(profile)) {
    if (r.ue() == 3) return;  // separate colour planes
    // Skips the luma and chroma bit depths and qpprime_y_zero_transform_bypass_flag.
    r.ue();
    r.ue();
    r.bits(1);
    if (r.bits(1)) return;  // scaling matrices
  }
  // log2_max_frame_num_minus4 + 4, the frame_num width in bits.
  f.frameNumBits = int(r.ue()) + 4;
  f.pocType = int(r.ue());
  if (f.pocType == 0) f.pocLsbBits = int(r.ue()) + 4;
  if (f.pocType == 1) return;
  r.ue();     // max_num_ref_frames
  r.bits(1);  // gaps_in_frame_num_value_allowed_flag
  // Picture width and height in macroblocks. With frame_mbs_only they multiply to the macroblock
  // count used for mb_skip_run.
  const std::uint32_t w = r.ue() + 1, h = r.ue() + 1;
  const bool frameMbsOnly = r.bits(1) != 0;
  if (r.over || !frameMbsOnly || f.frameNumBits > 16 || f.pocLsbBits > 16 || w * h > 139264) return;
  f.mbs = int(w * h);
  f.fieldsOrUnsupported = false;
}

void readPPS(std::span<const std::uint8_t> rbsp, StreamForm& f) {
  BitReader r(rbsp);
  f.ppsID = int(r.ue());
  const int sps = int(r.ue());
  const bool cabac = r.bits(1) != 0;
  f.bottomFieldPOC = r.bits(1) != 0;
  const bool sliceGroups = r.ue() != 0;
  f.ppsUnsupported = true;
  // CABAC, slice groups or a PPS tied to another SPS make the stream unsupported.
  if (cabac || sliceGroups || sps != f.spsID) return;
  // Skips num_ref_idx_l0/l1_default_active_minus1.
  r.ue();
  r.ue();
  const bool weighted = r.bits(1) != 0;
  // Skips weighted_bipred_idc, and the three se() calls after it skip the QP initialisers and
  // chroma QP offset.
  r.bits(2);
  r.se();
  r.se();
  r.se();
  f.deblockingControl = r.bits(1) != 0;
  r.bits(1);  // constrained_intra_pred_flag
  f.redundantPicCnt = r.bits(1) != 0;
  // Weighted P prediction would need a weight table in each generated slice, so it is refused.
  f.ppsUnsupported = r.over || weighted;
}

}  // namespace

// Drops the 0x03 that follows two zeros, so 00 00 03 01 becomes 00 00 01. The zero count restarts
// after it.
std::vector<std::uint8_t> Unescape(std::span<const std::uint8_t> nal) {
  std::vector<std::uint8_t> out;
  out.reserve(nal.size());
  int zeros = 0;
  for (std::uint8_t b : nal) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

std::vector<std::uint8_t> Escape(std::span<const std::uint8_t> rbsp) {
  std::vector<std::uint8_t> out;
  out.reserve(rbsp.size() + rbsp.size() / 64 + 1);
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    // Inserts 0x03 after two zeros when the next byte is 0–3, so 00 00 01 becomes 00 00 03 01.
    // This keeps a start code from appearing inside the payload.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

bool Repeater::supported() const {
  return form_.mbs > 0 && !form_.fieldsOrUnsupported && !form_.ppsUnsupported && form_.ppsID >= 0 &&
         (form_.pocType == 0 || form_.pocType == 2);
}

// Rebuilds the access unit with four-byte start codes. Non-IDR slices are re-encoded with
// renumbered headers, and every other unit is copied as is. When nothing was rewritten, the input
// is returned unchanged.
Unit Repeater::Pass(Unit au) {
  Unit out;
  out.reserve(au.size() + 8);
  bool changed = false;
  bool pictureSeen = false;
  bool pictureRef = true;
  for (auto nal : SplitNALs(au)) {
    if (nal.empty()) continue;
    const int type = nal[0] & 0x1F, refIdc = nal[0] >> 5 & 3;
    std::vector<std::uint8_t> rbsp;
    // Only units that get parsed are unescaped.
    if (type == kNALSPS || type == kNALPPS || type == kNALIDR || (type == kNALSlice && started_)) {
      rbsp = Unescape(nal.subspan(1));
    }
    if (type == kNALSPS) {
      // A new SPS resets the whole form, so a previously read PPS ID no longer counts and
      // repeating stops until the next IDR.
      form_ = {};
      readSPS(rbsp, form_);
      started_ = false;
    } else if (type == kNALPPS) {
      readPPS(rbsp, form_);
      started_ = false;
    } else if (type == kNALIDR) {
      // The numbering starts again at the key frame's own values.
      started_ = supported();
      frameNum_ = 0;
      poc_ = 0;
      // Skips first_mb_in_slice, slice_type, the PPS ID and frame_num to reach pic_order_cnt_lsb.
      BitReader r(rbsp);
      r.ue();
      r.ue();
      r.ue();
      r.bits(form_.frameNumBits);
      r.ue();  // idr_pic_id
      if (form_.pocType == 0) poc_ = int(r.bits(form_.pocLsbBits));
      if (r.over) started_ = false;
      // Synthesised slices reuse the IDR's nal_ref_idc.
      refIdc_ = refIdc;
    } else if (type == kNALSlice && started_) {
      if (!pictureSeen) {
        // Every slice of one picture carries the same numbers.
        frameNum_ = (frameNum_ + 1) % (1 << form_.frameNumBits);
        // POC advances by 2 per frame picture.
        if (form_.pocLsbBits > 0) poc_ = (poc_ + 2) % (1 << form_.pocLsbBits);
      }
      renumber(rbsp);
      pictureRef = refIdc != 0;
      if (pictureRef) refIdc_ = refIdc;
      // If renumbering fails, the whole input passes through untouched, including any slices
      // already rewritten into out.
      if (!started_) return au;
      const std::uint8_t header[] = {0, 0, 0, 1, nal[0]};
      out.insert(out.end(), std::begin(header), std::end(header));
      const auto escaped = Escape(rbsp);
      out.insert(out.end(), escaped.begin(), escaped.end());
      changed = true;
      pictureSeen = true;
      continue;
    }
    const std::uint8_t start[] = {0, 0, 0, 1};
    out.insert(out.end(), std::begin(start), std::end(start));
    out.insert(out.end(), nal.begin(), nal.end());
  }
  // A non-reference picture leaves the next number to the reference picture
  // after it.
  if (pictureSeen && !pictureRef)
    frameNum_ = (frameNum_ + (1 << form_.frameNumBits) - 1) % (1 << form_.frameNumBits);
  return changed ? out : au;
}

// Skips first_mb_in_slice and slice_type and checks the PPS ID. It then patches frame_num and, for
// POC type 0, pic_order_cnt_lsb at their positions, keeping their widths.
void Repeater::renumber(std::vector<std::uint8_t>& rbsp) {
  BitReader r(rbsp);
  r.ue();
  r.ue();
  if (int(r.ue()) != form_.ppsID) {
    started_ = false;
    return;
  }
  putBits(rbsp, r.pos(), std::uint32_t(frameNum_), form_.frameNumBits);
  r.bits(form_.frameNumBits);
  if (form_.pocType == 0) putBits(rbsp, r.pos(), std::uint32_t(poc_), form_.pocLsbBits);
  r.bits(form_.pocLsbBits);
  if (r.over) started_ = false;
}

// Advances the counters as for a new reference picture and writes the slice header fields in
// order. For a 1280 × 720 stream, mbs = 80 × 45 = 3600, so one skip run of 3600 covers the
// picture.
std::optional<Unit> Repeater::Next() {
  if (!started_) return std::nullopt;
  frameNum_ = (frameNum_ + 1) % (1 << form_.frameNumBits);
  if (form_.pocType == 0) poc_ = (poc_ + 2) % (1 << form_.pocLsbBits);
  BitWriter w;
  w.ue(0);  // first_mb_in_slice
  w.ue(kSliceP);
  w.ue(std::uint32_t(form_.ppsID));
  w.bits(std::uint32_t(frameNum_), form_.frameNumBits);
  if (form_.pocType == 0) {
    w.bits(std::uint32_t(poc_), form_.pocLsbBits);
    if (form_.bottomFieldPOC) w.ue(0);  // delta_pic_order_cnt_bottom, se(0)
  }
  if (form_.redundantPicCnt) w.ue(0);
  w.bits(1, 1);  // num_ref_idx_active_override_flag: one reference
  w.ue(0);
  w.bits(0, 1);                          // no reference list modification
  w.bits(0, 1);                          // sliding-window reference marking
  w.ue(0);                               // slice_qp_delta, se(0)
  // disable_deblocking_filter_idc = 1.
  if (form_.deblockingControl) w.ue(1);  // no deblocking: nothing to filter
  w.ue(std::uint32_t(form_.mbs));        // mb_skip_run: every macroblock
  const auto rbsp = w.finish();
  // The NAL header keeps the last reference picture's nal_ref_idc and uses type 1 (non-IDR slice).
  Unit au = {0, 0, 0, 1, std::uint8_t(refIdc_ << 5 | kNALSlice)};
  const auto escaped = Escape(rbsp);
  au.insert(au.end(), escaped.begin(), escaped.end());
  return au;
}

}  // namespace tovc::video
