// A grey picture in the plainest H.264 a decoder takes: the key frame codes
// every macroblock as 16x16 intra DC prediction without residual (each one
// predicts 128), and every other frame skips all macroblocks. Constrained
// Baseline, level 4.0, CAVLC, one slice per frame.
#include <stdexcept>

#include "rtc/test_h264.h"

namespace tovc::rtc::testing {
namespace {

// Writes an RBSP bit by bit, then wraps it as one Annex B NAL unit.
class Bits {
 public:
  void U(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void UE(std::uint32_t value) {  // Exp-Golomb
    std::uint32_t v = value + 1;
    int len = 0;
    for (std::uint32_t t = v; t > 1; t >>= 1) ++len;
    U(0, len);
    U(v, len + 1);
  }
  void SE(int value) { UE(value <= 0 ? static_cast<std::uint32_t>(-2 * value) : 2 * value - 1); }

  // rbsp_trailing_bits, the start code, the header byte, and emulation
  // prevention bytes in the payload.
  void AppendNAL(base::Bytes& out, std::uint8_t header) {
    bit(1);
    while (used_ != 0) bit(0);
    out.insert(out.end(), {0, 0, 0, 1, header});
    int zeros = 0;
    for (std::uint8_t b : bytes_) {
      if (zeros == 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
  }

 private:
  void bit(std::uint32_t b) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(b << (7 - used_));
    used_ = (used_ + 1) % 8;
  }

  base::Bytes bytes_;
  int used_ = 0;
};

constexpr int log2MaxFrameNum = 4;

}  // namespace

struct TestH264::Encoder {
  std::uint32_t widthMBs, heightMBs;
  std::uint32_t frameNum = 0;  // since the last key frame
  std::uint32_t idrID = 0;

  base::Bytes keyFrame() {
    base::Bytes au;
    Bits sps;
    sps.U(66, 8);    // Baseline
    sps.U(0xE0, 8);  // constraint_set0..2: Constrained Baseline
    sps.U(40, 8);    // level 4.0
    sps.UE(0);       // seq_parameter_set_id
    sps.UE(log2MaxFrameNum - 4);
    sps.UE(2);  // picture order follows decoding order
    sps.UE(1);  // one reference frame
    sps.U(0, 1);
    sps.UE(widthMBs - 1);
    sps.UE(heightMBs - 1);
    sps.U(1, 1);  // frames only
    sps.U(1, 1);  // direct_8x8_inference
    sps.U(0, 1);  // no cropping
    sps.U(0, 1);  // no VUI
    sps.AppendNAL(au, 0x67);

    Bits pps;
    pps.UE(0);    // pic_parameter_set_id
    pps.UE(0);    // seq_parameter_set_id
    pps.U(0, 1);  // CAVLC
    pps.U(0, 1);
    pps.UE(0);  // one slice group
    pps.UE(0);  // num_ref_idx_l0_default_active_minus1
    pps.UE(0);
    pps.U(0, 1);  // no weighted prediction
    pps.U(0, 2);
    pps.SE(0);  // pic_init_qp_minus26
    pps.SE(0);
    pps.SE(0);    // chroma_qp_index_offset
    pps.U(0, 1);  // deblocking_filter_control_present
    pps.U(0, 1);  // constrained_intra_pred
    pps.U(0, 1);  // redundant_pic_cnt_present
    pps.AppendNAL(au, 0x68);

    Bits idr;
    idr.UE(0);  // first_mb_in_slice
    idr.UE(7);  // I, every slice of the picture
    idr.UE(0);  // pic_parameter_set_id
    idr.U(0, log2MaxFrameNum);
    idr.UE(idrID++ % 2);  // consecutive key frames differ
    idr.U(0, 1);          // no_output_of_prior_pics
    idr.U(0, 1);          // long_term_reference
    idr.SE(0);            // slice_qp_delta
    for (std::uint32_t mb = 0; mb < widthMBs * heightMBs; ++mb) {
      idr.UE(3);    // I_16x16, DC prediction, no coded blocks
      idr.UE(0);    // chroma DC prediction
      idr.SE(0);    // mb_qp_delta
      idr.U(1, 1);  // luma DC block: no coefficients
    }
    idr.AppendNAL(au, 0x65);
    frameNum = 0;
    return au;
  }

  base::Bytes skipFrame() {
    frameNum = (frameNum + 1) % (1u << log2MaxFrameNum);
    base::Bytes au;
    Bits p;
    p.UE(0);  // first_mb_in_slice
    p.UE(5);  // P, every slice of the picture
    p.UE(0);
    p.U(frameNum, log2MaxFrameNum);
    p.U(0, 1);                   // num_ref_idx_active_override
    p.U(0, 1);                   // ref_pic_list_modification_flag_l0
    p.U(0, 1);                   // sliding-window reference marking
    p.SE(0);                     // slice_qp_delta
    p.UE(widthMBs * heightMBs);  // mb_skip_run: all of them
    p.AppendNAL(au, 0x41);
    return au;
  }
};

void TestH264::EncoderDeleter::operator()(Encoder* e) const { delete e; }

TestH264::TestH264(int width, int height, int /*fps*/) {
  if (width <= 0 || height <= 0 || width % 16 || height % 16) {
    throw std::invalid_argument("the test picture is whole macroblocks");
  }
  enc_.reset(new Encoder{static_cast<std::uint32_t>(width / 16), static_cast<std::uint32_t>(height / 16)});
}

TestH264::~TestH264() = default;

base::Bytes TestH264::Next(bool key) { return key ? enc_->keyFrame() : enc_->skipFrame(); }

}  // namespace tovc::rtc::testing
