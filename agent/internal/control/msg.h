// Decoding of the console's JSON messages on "ctl", "ptr", "term" and "file".
// Decoding is strict: a payload over the limit, anything but one JSON object,
// a member of the wrong JSON type or a fraction where an integer belongs is
// an error. Unknown members are ignored; missing or null ones are zero.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "control/interfaces.h"

namespace tovc::control {

inline constexpr std::size_t kMaxCtlBytes = 65536;
inline constexpr std::size_t kMaxPtrBytes = 256;
inline constexpr std::size_t kMaxTermBytes = 16384;
// The largest message the peer connection carries; a bigger one is lost.
inline constexpr std::size_t kMaxChannelMessage = 262144;

// Every "ctl" and "ptr" message.
struct CtlMsg {
  std::string T;
  double X = 0, Y = 0;
  std::int64_t B = 0;
  bool Down = false;
  std::int64_t DX = 0, DY = 0;
  std::string Code, Text, Name;
  std::int64_t I = 0;
  std::string Mode;
  std::int64_t PID = 0;
  std::string Op;
  std::int64_t Seq = 0;
  bool Focus = false;
  std::vector<std::string> Features;
  std::vector<Point> Pts;  // pairs [x, y]
};

// Every "term" message.
struct TermMsg {
  std::string T, Data;
};

// Every text message on "file".
struct FileMsg {
  std::string T, ID, Name;
  std::int64_t Size = 0;
  std::string SHA256, Path;
};

base::Result<CtlMsg> decodeCtl(std::span<const std::uint8_t> data, std::size_t limit);
base::Result<TermMsg> decodeTerm(std::span<const std::uint8_t> data);
// Also refuses a non-empty id that isn't 1-32 of A-Z a-z 0-9 _ -.
base::Result<FileMsg> decodeFile(std::span<const std::uint8_t> data);
bool validID(std::string_view id);

// Cuts the list in member `key` of `msg` from its end until the message's
// JSON text fits in `limit` bytes, and marks a cut message with
// "truncated": true. A message that fits, or whose member isn't a list, is
// returned unchanged.
base::Json fitList(base::Json msg, const std::string& key, std::size_t limit = kMaxChannelMessage);

}  // namespace tovc::control
