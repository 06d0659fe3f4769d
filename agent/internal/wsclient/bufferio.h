// The frame reader over a byte buffer, for tests and the fuzzer.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wsclient/frame.h"
#include "wsclient/socket.h"

namespace tovc::wsclient {

// A FrameIO over a fixed byte view that it does not own, so the caller's buffer must outlive it;
// it counts frames started and records each pong payload instead of sending it.
class BufferIO final : public FrameIO {
 public:
  explicit BufferIO(std::string_view in) : in_(in) {}
  void StartFrame() override { ++frames; }
  base::Status ReadFull(std::span<std::uint8_t> dst) override {
    // A short read drops whatever remains and fails: ErrEOF when nothing was left, "unexpected
    // EOF" when the frame was cut partway, which is how the tests tell "no bytes" from a truncated
    // frame.
    if (in_.size() < dst.size()) {
      bool none = in_.empty();
      in_ = {};
      return base::Fail(none ? ErrEOF : base::Error::New("unexpected EOF"));
    }
    std::memcpy(dst.data(), in_.data(), dst.size());
    in_.remove_prefix(dst.size());
    return {};
  }
  base::Status Pong(std::span<const std::uint8_t> p) override {
    pongs.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
    return {};
  }
  std::size_t Left() const { return in_.size(); }

  int frames = 0;
  std::vector<std::string> pongs;

 private:
  std::string_view in_;
};

}  // namespace tovc::wsclient
