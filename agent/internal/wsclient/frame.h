// WebSocket framing, apart from any socket: building the client's masked
// frames and reading server frames into messages. Conn drives these over
// its connection; the fuzzer and the tests drive them over byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/error.h"

namespace tovc::wsclient {

inline constexpr std::uint8_t opCont = 0, opText = 1, opBin = 2, opClose = 8, opPing = 9, opPong = 10;

// Where the frame reader gets its bytes and sends its pongs.
class FrameIO {
 public:
  virtual ~FrameIO() = default;
  // A new frame begins: the time allowed for reading it starts now.
  virtual void StartFrame() = 0;
  // Fills dst completely or fails.
  virtual base::Status ReadFull(std::span<std::uint8_t> dst) = 0;
  // Answers a ping with this payload.
  virtual base::Status Pong(std::span<const std::uint8_t> payload) = 0;
};

// What reading one message ended with.
struct Message {
  std::string text;
};
struct Violation {  // to be closed with this code; reason as sent
  std::uint16_t code;
  std::string reason;
};
struct PeerClose {  // the server's close frame; code 1005 when it had none
  std::uint16_t code;
  std::string reason;
};
struct IOFailure {
  base::Error err;
};
using ReadOutcome = std::variant<Message, Violation, PeerClose, IOFailure>;

// Reads frames until one whole text message, a protocol violation, the
// server's close frame or a read/pong failure. Each frame's length is checked
// against the message limit before its payload is read.
ReadOutcome readMessage(FrameIO& io);

// One final frame with the mask bit set and `mask` applied to a copy of the
// payload: the header, the masking key, then the masked bytes.
std::string encodeFrame(std::uint8_t op, std::span<const std::uint8_t> payload,
                        const std::uint8_t (&mask)[4]);

}  // namespace tovc::wsclient
