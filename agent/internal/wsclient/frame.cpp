/*
 * Reads WebSocket server frames through a FrameIO and assembles them into one text message, and
 * encodes masked client frames. readMessage loops one frame at a time and calls StartFrame before
 * each header. It validates the header, then either appends a data payload to the message buffer
 * or handles a control frame inline: it answers a ping through Pong, skips a pong, and stops at a
 * close. encodeFrame stands alone and builds one final frame using the shortest length form.
 */
#include "wsclient/frame.h"

#include "wsclient/wsclient.h"

namespace tovc::wsclient {

namespace {

// Folds the bytes most significant first: {0x01, 0x00} gives 256. At most 8 bytes are passed, so
// the value fits.
std::uint64_t bigEndian(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::uint8_t x : b) v = v << 8 | x;
  return v;
}

std::span<std::uint8_t> bytesOf(std::string& s, std::size_t from, std::size_t n) {
  return {reinterpret_cast<std::uint8_t*>(s.data()) + from, n};
}

}  // namespace

ReadOutcome readMessage(FrameIO& io) {
  std::string msg;
  std::uint8_t msgOp = 0;
  bool inMessage = false;
  for (;;) {
    io.StartFrame();
    std::uint8_t h[2];
    if (auto r = io.ReadFull(h); !r) return IOFailure{r.error()};
    bool fin = h[0] & 0x80;
    std::uint8_t op = h[0] & 0x0f;
    if (h[0] & 0x70) return Violation{1002, "reserved bits set"};
    if (h[1] & 0x80) return Violation{1002, "masked server frame"};
    std::uint64_t len = h[1] & 0x7f;
    // 126 means a 2-byte length follows and 127 an 8-byte one; header byte 0x7e followed by 0x01
    // 0x00 gives len 256.
    if (len >= 126) {
      std::uint8_t ext[8];
      std::span<std::uint8_t> e(ext, len == 126 ? 2 : 8);
      if (auto r = io.ReadFull(e); !r) return IOFailure{r.error()};
      len = bigEndian(e);
    }
    bool control = op >= 8;
    if (control && (len > 125 || !fin)) return Violation{1002, "bad control frame"};
    // Both checks use only the header, so a frame claiming a huge length fails before any buffer
    // grows; testing len alone first keeps msg.size() + len from wrapping. Control frames count
    // too: with 65,526 bytes buffered, an 11-byte ping makes 65,537 and gives 1009.
    if (len > MaxMessage || msg.size() + len > MaxMessage) return Violation{1009, "message too big"};

    if (!control) {
      std::size_t at = msg.size();
      msg.resize(at + len);
      // The payload is read into msg before the opcode and continuation checks, so those
      // violations are reported only after the frame's bytes are consumed.
      if (auto r = io.ReadFull(bytesOf(msg, at, len)); !r) return IOFailure{r.error()};
      if (op != opCont && op != opText && op != opBin) return Violation{1002, "unknown opcode"};
      if (op == opCont && !inMessage) return Violation{1002, "unexpected continuation"};
      if (op != opCont && inMessage) return Violation{1002, "new message inside fragmented message"};
      if (op != opCont) msgOp = op;
      inMessage = true;
      if (!fin) continue;
      // Binary is refused only at the final fragment, after the whole message has been read.
      if (msgOp == opBin) return Violation{1003, "text only"};
      return Message{std::move(msg)};
    }

    // The control-frame check above caps len at 125, so this stack buffer always holds the
    // payload.
    std::uint8_t payload[125];
    std::span<std::uint8_t> p(payload, len);
    if (auto r = io.ReadFull(p); !r) return IOFailure{r.error()};
    switch (op) {
      case opClose:
        // An empty or one-byte close payload has no complete code, so the result is 1005 with no
        // reason.
        if (len < 2) return PeerClose{1005, ""};
        return PeerClose{static_cast<std::uint16_t>(bigEndian(p.first(2))),
                         std::string(reinterpret_cast<const char*>(payload) + 2, len - 2)};
      case opPing:
        if (auto r = io.Pong(p); !r) return IOFailure{r.error()};
        break;
      case opPong:
        break;
      default:
        return Violation{1002, "unknown opcode"};
    }
  }
}

std::string encodeFrame(std::uint8_t op, std::span<const std::uint8_t> payload,
                        const std::uint8_t (&mask)[4]) {
  std::string f;
  std::size_t n = payload.size();
  f.reserve(14 + n);
  f.push_back(static_cast<char>(0x80 | op));
  // Length forms: 125 gives second byte 0xfd; 126 gives 0xfe then 0x00 0x7e; 65,536 gives 0xff
  // then eight bytes 00 00 00 00 00 01 00 00. The mask bit is set in every form.
  if (n <= 125) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) f.push_back(static_cast<char>(n >> shift));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>(static_cast<std::uint64_t>(n) >> shift));
  }
  f.append(reinterpret_cast<const char*>(mask), 4);
  // Byte i is XORed with mask[i % 4]; applying the same key again restores the payload.
  for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

}  // namespace tovc::wsclient
