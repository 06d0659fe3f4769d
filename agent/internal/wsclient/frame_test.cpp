/*
 * Table tests for readMessage and encodeFrame over BufferIO. Each FramesToOutcome case builds
 * server bytes with wstest's encoder, runs one readMessage, reduces the result to a Want of kind,
 * code and text, and compares that and the pongs BufferIO recorded with the case. The other tests
 * check three things: reading stops after one message and resumes at the next, encodeFrame chooses
 * each length form and masks correctly, and the reader accepts every length form the encoder
 * produces.
 */
#include "wsclient/frame.h"

#include <gtest/gtest.h>

#include "wsclient/bufferio.h"
#include "wsclient/wsclient.h"
#include "wstest/wstest.h"

namespace tovc::wsclient {
namespace {

using wstest::Encode;
using wstest::Frame;

// Concatenates the encoded frames so one case can present several frames in order on a single
// stream.
std::string wire(std::initializer_list<Frame> frames) {
  std::string out;
  for (const Frame& f : frames) out += Encode(f);
  return out;
}

// Copies the frame with its reserved bits replaced; the cases pass 4, 2 and 1, and each must end
// in "reserved bits set".
Frame withRsv(Frame f, std::uint8_t rsv) {
  f.rsv = rsv;
  return f;
}

// Builds a frame with any opcode and fin flag, used for opcodes 3, 7, 11 and 15 and for fragmented
// ping and close frames.
Frame raw(std::uint8_t op, std::string payload, bool fin = true) {
  return Frame{.fin = fin, .op = op, .payload = std::move(payload)};
}

// What the reader should end with: a message, a violation (code and reason),
// the server's close, or a read failure.
struct Want {
  enum Kind { message, violation, close, io } kind;
  std::uint16_t code = 0;
  // Holds the message text, the violation or close reason, or the I/O error text, depending on
  // kind.
  std::string text;  // message text, violation or close reason, or I/O error text
};

struct Case {
  const char* name;
  std::string in;
  Want want;
  // Defaults to empty, so a case that lists no pongs asserts that no ping was answered.
  std::vector<std::string> pongs = {};
};

// Maps each outcome variant onto Want; an I/O failure keeps code 0 and carries its error text.
Want describe(const ReadOutcome& out) {
  if (auto* m = std::get_if<Message>(&out)) return {Want::message, 0, m->text};
  if (auto* v = std::get_if<Violation>(&out)) return {Want::violation, v->code, v->reason};
  if (auto* c = std::get_if<PeerClose>(&out)) return {Want::close, c->code, c->reason};
  return {Want::io, 0, std::get<IOFailure>(out).err.Text()};
}

// Exactly MaxMessage bytes, the largest message the reader accepts; one more byte gives 1009.
const std::string k64(MaxMessage, 'a');

TEST(ReadMessage, FramesToOutcome) {
  // Two halves reach the limit exactly, and half + "b" is one byte over it.
  std::string half(MaxMessage / 2, 'b');
  const std::vector<Case> cases = {
      {"text", wire({wstest::Text("hello")}), {Want::message, 0, "hello"}},
      {"empty text", wire({wstest::Text("")}), {Want::message, 0, ""}},
      {"fragments",
       wire({wstest::Text("he", false), wstest::Continuation("l", false), wstest::Continuation("lo")}),
       {Want::message, 0, "hello"}},
      {"ping between fragments answered",
       wire({wstest::Text("he", false), wstest::Ping("p1"), wstest::Continuation("llo")}),
       {Want::message, 0, "hello"},
       {"p1"}},
      {"pong skipped", wire({wstest::Pong("x"), wstest::Text("t")}), {Want::message, 0, "t"}},
      {"empty ping answered", wire({wstest::Ping(""), wstest::Text("t")}), {Want::message, 0, "t"}, {""}},
      {"16-bit length for a short payload",
       wire({Frame{.payload = "abc", .lengthBits = 16}}),
       {Want::message, 0, "abc"}},
      {"64-bit length for a short payload",
       wire({Frame{.payload = "abc", .lengthBits = 64}}),
       {Want::message, 0, "abc"}},
      {"rsv1", wire({withRsv(wstest::Text("x"), 4)}), {Want::violation, 1002, "reserved bits set"}},
      {"rsv2", wire({withRsv(wstest::Text("x"), 2)}), {Want::violation, 1002, "reserved bits set"}},
      {"rsv3 on a ping", wire({withRsv(wstest::Ping("x"), 1)}), {Want::violation, 1002, "reserved bits set"}},
      {"masked",
       wire({Frame{.payload = "x", .mask = std::array<std::uint8_t, 4>{1, 2, 3, 4}}}),
       {Want::violation, 1002, "masked server frame"}},
      {"ping of 126 bytes",
       wire({wstest::Ping(std::string(126, 'p'))}),
       {Want::violation, 1002, "bad control frame"}},
      {"ping of 125 bytes",
       wire({wstest::Ping(std::string(125, 'p')), wstest::Text("t")}),
       {Want::message, 0, "t"},
       {std::string(125, 'p')}},
      {"fragmented ping", wire({raw(9, "x", false)}), {Want::violation, 1002, "bad control frame"}},
      {"fragmented close", wire({raw(8, "", false)}), {Want::violation, 1002, "bad control frame"}},
      {"opcode 3", wire({raw(3, "x")}), {Want::violation, 1002, "unknown opcode"}},
      {"opcode 7", wire({raw(7, "")}), {Want::violation, 1002, "unknown opcode"}},
      {"opcode 11", wire({raw(11, "x")}), {Want::violation, 1002, "unknown opcode"}},
      {"opcode 15", wire({raw(15, "")}), {Want::violation, 1002, "unknown opcode"}},
      {"text inside fragments",
       wire({wstest::Text("a", false), wstest::Text("b")}),
       {Want::violation, 1002, "new message inside fragmented message"}},
      {"binary inside fragments",
       wire({wstest::Text("a", false), wstest::Binary("b")}),
       {Want::violation, 1002, "new message inside fragmented message"}},
      {"lone continuation",
       wire({wstest::Continuation("a")}),
       {Want::violation, 1002, "unexpected continuation"}},
      {"binary", wire({wstest::Binary("b")}), {Want::violation, 1003, "text only"}},
      {"fragmented binary",
       wire({wstest::Binary("b", false), wstest::Continuation("c")}),
       {Want::violation, 1003, "text only"}},
      {"close with reason", wire({wstest::Close(1001, "going away")}), {Want::close, 1001, "going away"}},
      {"close with code only", wire({wstest::Close(4000)}), {Want::close, 4000, ""}},
      {"close without payload", wire({raw(8, "")}), {Want::close, 1005, ""}},
      {"close with one byte", wire({raw(8, "\x03")}), {Want::close, 1005, ""}},
      {"close inside fragments",
       wire({wstest::Text("a", false), wstest::Close(1000, "x")}),
       {Want::close, 1000, "x"}},
      {"65,536 bytes whole", wire({wstest::Text(k64)}), {Want::message, 0, k64}},
      {"65,536 bytes in fragments",
       wire({wstest::Text(half, false), wstest::Continuation(half)}),
       {Want::message, 0, half + half}},
      {"65,537 bytes whole", wire({wstest::Text(k64 + "a")}), {Want::violation, 1009, "message too big"}},
      {"65,537 bytes in fragments",
       wire({wstest::Text(half, false), wstest::Continuation(half + "b")}),
       {Want::violation, 1009, "message too big"}},
      // A ping's length counts towards the message being assembled.
      {"ping past the limit inside fragments",
       wire({wstest::Text(k64.substr(10), false), wstest::Ping(std::string(11, 'p')),
             wstest::Continuation("")}),
       {Want::violation, 1009, "message too big"}},
      // The limit is checked from the header alone: no payload follows.
      {"huge length, no payload",
       wire({Frame{.payload = "", .length = std::uint64_t{1} << 63}}),
       {Want::violation, 1009, "message too big"}},
      {"64-bit length with top bit",
       wire({Frame{.payload = "", .length = ~std::uint64_t{0}}}),
       {Want::violation, 1009, "message too big"}},
      {"no bytes", "", {Want::io, 0, "EOF"}},
      {"half a header", "\x81", {Want::io, 0, "unexpected EOF"}},
      {"short extended length", "\x81\x7e\x01", {Want::io, 0, "unexpected EOF"}},
      {"short payload", "\x81\x05hel", {Want::io, 0, "unexpected EOF"}},
  };
  // Each case gets a fresh BufferIO, so frame counts, pongs and leftover bytes never carry over
  // between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferIO io(c.in);
    Want got = describe(readMessage(io));
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(io.pongs, c.pongs);
  }
}

// The first read must stop exactly after the final continuation, leaving the next text frame
// unread in the buffer.
TEST(ReadMessage, StopsAfterOneMessage) {
  std::string in =
      wire({wstest::Text("a", false), wstest::Ping("p"), wstest::Continuation("b"), wstest::Text("next")});
  BufferIO io(in);
  EXPECT_EQ(std::get<Message>(readMessage(io)).text, "ab");
  // Text, ping and continuation: StartFrame runs for control frames as well as data frames.
  EXPECT_EQ(io.frames, 3);  // a fresh read deadline per frame
  EXPECT_EQ(std::get<Message>(readMessage(io)).text, "next");
  // Nothing remains, so the two reads together consumed exactly the bytes of all four frames.
  EXPECT_EQ(io.Left(), 0u);
}

TEST(EncodeFrame, LengthForms) {
  const std::uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  // Expected second byte onward: 0x80 | n up to 125, 0xfe with two length bytes for 126 (00 7e)
  // and 65,535 (ff ff), and 0xff with eight for 65,536.
  struct {
    std::size_t n;
    std::string header;  // after the first byte
  } cases[] = {
      {0, "\x80"},
      {125, "\xfd"},
      {126, std::string("\xfe\x00\x7e", 3)},
      {65535, "\xfe\xff\xff"},
      {65536, std::string("\xff\x00\x00\x00\x00\x00\x01\x00\x00", 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<std::uint8_t> payload(c.n);
    // i * 7 makes the bytes vary, so a mask applied at the wrong offset would show up.
    for (std::size_t i = 0; i < c.n; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    std::string f = encodeFrame(opText, payload, mask);
    // Total size is the first byte, the length header, the 4 key bytes and the payload.
    ASSERT_EQ(f.size(), 1 + c.header.size() + 4 + c.n);
    EXPECT_EQ(static_cast<std::uint8_t>(f[0]), 0x81);
    EXPECT_EQ(f.substr(1, c.header.size()), c.header);
    std::string_view rest = std::string_view(f).substr(1 + c.header.size());
    EXPECT_EQ(rest.substr(0, 4), "\x11\x22\x33\x44");
    for (std::size_t i = 0; i < c.n; ++i) {
      // XOR with the same key at the same offset must give back each original byte.
      ASSERT_EQ(static_cast<std::uint8_t>(rest[4 + i] ^ mask[i % 4]), payload[i]) << i;
    }
  }
}

TEST(ReadMessage, LengthFormsFromServer) {
  for (std::size_t n : {125u, 126u, 65535u, 65536u}) {
    SCOPED_TRACE(n);
    std::string payload(n, 'z');
    std::string in = wire({wstest::Text(payload)});
    // Overhead of 2, 4 or 10 bytes shows each size was sent in its shortest form, so the reader
    // sees all three forms.
    EXPECT_EQ(in.size() - n, n <= 125 ? 2u : n <= 65535 ? 4u : 10u);
    BufferIO io(in);
    EXPECT_EQ(std::get<Message>(readMessage(io)).text, payload);
  }
}

}  // namespace
}  // namespace tovc::wsclient
