// File transfer through the handler, on real files: receiving, sending,
// listing, and how transfers end. The platform's path rules and links are in
// files_os_<os>_test.cpp and files_windows_test.cpp.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "base/utf.h"
#include "control/files_fixture_test.h"
#include "control/fsutil.h"

namespace tovc::control {
namespace {

// Each case is one input and the name SafeName must give for it. Only the last path component
// survives, whichever separator is used. Reserved device names get a "file_" prefix, even with an
// extension or a trailing space before the dot. Forbidden characters become "_", and trailing dots
// and spaces go. The length cases cut to 150 ASCII characters: 200 a's plus ".pdf" keeps 146 a's
// so the extension fits, and an extension of 31 bytes is dropped altogether.
TEST(SafeName, Table) {
  std::string longBase(200, 'a');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"..\\..\\Windows\\con.txt", "file_con.txt"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\a.txt", "a.txt"},
      {"...  ", "file_"},
      {". . .", "file_"},
      {"..hidden", "hidden"},
      {"  name. . ", "name"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"tab\there", "tab_here"},
      {"\xe2\x80\xaegnp.exe", "_gnp.exe"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {"LPT1", "file_LPT1"},
      {"nul.tar.gz", "file_nul.tar.gz"},
      {"console.txt", "console.txt"},
      {"com10", "com10"},
      {"nul .txt", "file_nul .txt"},
      {"CONOUT$", "file_CONOUT$"},
      {"com\xc2\xb9.txt", "file_com\xc2\xb9.txt"},
      {"", "file_"},
      {longBase + ".pdf", std::string(146, 'a') + ".pdf"},
      {longBase + "." + std::string(30, 'x'), std::string(150, 'a')},
      // The cut comes first: what it leaves at the end goes as a dot would.
      {std::string(149, 'a') + "." + std::string(30, 'x'), std::string(149, 'a')},
      {std::string(147, 'a') + " . " + std::string(30, 'x'), std::string(147, 'a')},
  };
  // Streaming the input makes a failing case name itself in the test output.
  for (const auto& c : cases) EXPECT_EQ(SafeName(c.in), c.want) << c.in;
}

// Measures a name the way the length limit does: nameUnits weighs each code point, and the weights
// are added up for comparison with kMaxNameUnits.
std::size_t unitsOf(const std::string& utf8) {
  std::size_t n = 0;
  base::ForEachCodePoint(utf8, [&](char32_t c) { n += nameUnits(c); });
  return n;
}

// SafeName is checked by its properties rather than exact output, on inputs made of multi-byte
// characters. The result must fit kMaxNameUnits, be valid UTF-8 (equal to its ValidUTF8 form, so
// no character is cut in half), end in neither a dot nor a space, and begin with a start of the
// input.
TEST(SafeName, LongNamesFitTheFileSystemAndKeepWholeCharacters) {
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string face = "\xf0\x9f\x98\x80", e = "\xc3\xa9", han = "\xe4\xb8\xad";
  // The last input, "é." repeated 150 times then "x", has the short extension ".x" but countless
  // dots before it. Any cut that ends on one of those dots must still lose it.
  for (const std::string& in : {times(face, 200) + ".txt", times(e, 200), times(han, 200) + ".docx",
                                times("a" + face, 150), times(e + ".", 150) + "x"}) {
    std::string name = SafeName(in);
    EXPECT_LE(unitsOf(name), kMaxNameUnits) << name;
    EXPECT_EQ(name, base::ValidUTF8(name));
    EXPECT_FALSE(name.ends_with(".") || name.ends_with(" ")) << name;
    // A start of the original, with its extension when it had a short one.
    std::string ext = in.substr(in.rfind('.') == std::string::npos ? in.size() : in.rfind('.'));
    // An extension over 20 bytes is not expected to survive, matching the table's 31-byte case.
    if (ext.size() > 20) ext.clear();
    ASSERT_TRUE(name.ends_with(ext)) << name;
    // Whatever comes before the extension must be a start of the original input, so characters are
    // only cut, never changed.
    EXPECT_TRUE(in.starts_with(name.substr(0, name.size() - ext.size()))) << name;
  }
}

// The same name arrives three times and gets numbered. names() sorts, and ' ' sorts before '.',
// which is why "report (2).pdf" comes before "report.pdf".
TEST_F(FilesFixture, ReceivesAFileAndNumbersRepeatedNames) {
  std::string content(40000, 'z');
  for (int i = 0; i < 3; ++i) Receive("t" + std::to_string(i), "report.pdf", content);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"report (2).pdf", "report (3).pdf", "report.pdf"}));
  EXPECT_EQ(readAll(dir / "report (3).pdf"), content);
  auto r = Replies();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1], (Json{{"t", "saved"}, {"id", "t1"}, {"name", "report (2).pdf"}}));
  H().Close();  // the last file's audit and activity line follow its answer
  // Reading rec.audits without its lock is fine here because Close has joined every thread that
  // could write to it.
  EXPECT_EQ(rec.audits.at(0).first, "file_received");
  EXPECT_EQ(rec.audits.at(0).second,
            (Json{{"name", "report.pdf"}, {"size", 40000}, {"sha256", sha256(content)}}));
  EXPECT_EQ(rec.activity.at(0), "Sam sent you a file: report.pdf (saved in Downloads\\Mirra Connect).");
}

// A digest in upper case must still match. The Windows-style path must come down to its cleaned
// last component, the same result as the SafeName table gives.
TEST_F(FilesFixture, DigestCaseIsIgnoredAndNamesAreCleaned) {
  std::string content = "abc";
  std::string upper = sha256(content);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  Text({{"t", "put"}, {"id", "a"}, {"name", "..\\..\\Windows\\con.txt"}, {"size", 3}});
  Data(content);
  Text({{"t", "end"}, {"id", "a"}, {"sha256", upper}});
  EXPECT_EQ(Answer("a")["t"], "saved");
  EXPECT_EQ(names(dir), std::vector<std::string>{"file_con.txt"});
}

// Two ways a file fails its check: "a" has the wrong digest, and "b" announced 4 bytes but got 3.
// Both get the same answer.
TEST_F(FilesFixture, WrongDigestOrShortFileIsNeverMovedIntoPlace) {
  Text({{"t", "put"}, {"id", "a"}, {"name", "x.bin"}, {"size", 3}});
  Data("abc");
  Text({{"t", "end"}, {"id", "a"}, {"sha256", sha256("abd")}});
  Answer("a");
  Text({{"t", "put"}, {"id", "b"}, {"name", "x.bin"}, {"size", 4}});
  Data("abc");
  Text({{"t", "end"}, {"id", "b"}, {"sha256", sha256("abc")}});
  Answer("b");
  // names() counts temporary files too, so Holds(0) proves both temporary files were deleted and
  // not just left unmoved.
  EXPECT_TRUE(Holds(0));
  auto r = Replies();
  ASSERT_EQ(r.size(), 2u);
  for (const auto& j : r) EXPECT_EQ(j["error"], "The file didn't arrive intact. Please send it again.");
}

// The temporary ".tovc-…part" file appears once the put is handled, before any data. One piece of
// 4 bytes for a 3-byte file ends the transfer at once.
TEST_F(FilesFixture, OversizePieceAbortsAndDeletesTheTemporaryFile) {
  Text({{"t", "put"}, {"id", "a"}, {"name", "x.bin"}, {"size", 3}});
  ASSERT_TRUE(Holds(1));
  EXPECT_TRUE(names(dir)[0].starts_with(".tovc-") && names(dir)[0].ends_with(".part")) << names(dir)[0];
  Data("abcd");
  EXPECT_TRUE(Holds(0));
  EXPECT_EQ(Replies().at(0),
            (Json{{"t", "error"}, {"id", "a"}, {"error", "The file was bigger than announced."}}));
  // Once the transfer has ended, a later binary message has no file to belong to. It is dropped
  // and counted instead of answered.
  Data("more");  // nothing is arriving any more
  EXPECT_EQ(H().Dropped(), 1);
}

// 4294967297 is one more than kMaxFileSize, so it is refused. Exactly kMaxFileSize ("max") is
// accepted silently. A negative size and an empty id get the same answer as the oversize file.
// While "max" is arriving, a second put is refused with its own answer.
TEST_F(FilesFixture, SizeLimitsAndSecondPut) {
  Text({{"t", "put"}, {"id", "big"}, {"name", "x"}, {"size", 4294967297LL}});
  Text({{"t", "put"}, {"id", "neg"}, {"name", "x"}, {"size", -1}});
  Text({{"t", "put"}, {"id", ""}, {"name", "x"}, {"size", 1}});
  Text({{"t", "put"}, {"id", "max"}, {"name", "x"}, {"size", 4294967296LL}});
  Text({{"t", "put"}, {"id", "second"}, {"name", "y"}, {"size", 1}});
  auto r = Replies();
  ASSERT_EQ(r.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i]["error"], "That file is too big (4 GB at most).");
  EXPECT_EQ(r[3], (Json{{"t", "error"}, {"id", "second"}, {"error", "Another file is still arriving."}}));
  // The first transfer is undisturbed and can be cancelled.
  Data("abc");
  // The end names a different id, so it must not finish "max". Holds(1) shows its temporary file
  // is still in place.
  Text({{"t", "end"}, {"id", "second"}, {"sha256", sha256("abc")}});  // another id: ignored
  EXPECT_TRUE(Holds(1));
  // A cancel deletes the temporary file and sends no answer, so the reply count stays at four.
  Text({{"t", "cancel"}, {"id", "max"}});
  EXPECT_TRUE(Holds(0));
  EXPECT_EQ(Replies().size(), 4u);
}

// Malformed messages are dropped, counted and never answered. The cases are an id with a character
// outside its set, an id of 33 characters, a put without a name and with a fractional size, a text
// over kMaxFileText, and an unknown type.
TEST_F(FilesFixture, BadFileMessagesAreRefused) {
  Text({{"t", "put"}, {"id", "bad id!"}, {"name", "x"}, {"size", 1}});
  Text({{"t", "put"}, {"id", std::string(33, 'a')}, {"name", "x"}, {"size", 1}});
  Text({{"t", "put"}, {"id", "a"}, {"size", 1.5}});
  Text({{"t", "put"}, {"id", "a"}, {"name", std::string(8200, 'n')}, {"size", 1}});
  Text({{"t", "rename"}});
  EXPECT_EQ(H().Dropped(), 5);
  EXPECT_TRUE(Replies().empty());
  deps.Perms = std::make_shared<FakePerms>(std::set<std::string>{});
  // The handler is made on the next H() call, so resetting it is what lets the emptied permission
  // set take effect. Without "files" the listing is dropped.
  h.reset();
  Text({{"t", "list"}, {"path", kPathRules.root}});
  EXPECT_EQ(H().Dropped(), 1);
}

// Close during an arrival must delete the temporary file, leaving the folder empty.
TEST_F(FilesFixture, CloseMidTransferLeavesNoTemporaryFile) {
  Text({{"t", "put"}, {"id", "a"}, {"name", "x.bin"}, {"size", 10}});
  Data("abc");
  EXPECT_TRUE(Holds(1));
  H().Close();
  EXPECT_TRUE(names(dir).empty());
}

// 40000 bytes go out as 16384 + 16384 + 7232, because each binary message holds at most
// kFilePiece. The "begin" reply comes before any piece, and the "end" carries the digest and size.
TEST_F(FilesFixture, SendsAFileInPieces) {
  std::string content;
  for (int i = 0; i < 40000; ++i) content += char('a' + i % 26);
  fs::path p = MakeFile("data.txt", content);
  Text({{"t", "get"}, {"id", "g1"}, {"path", u8string(p)}});
  Json end = rec.WaitFor("file", "end");
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end, (Json{{"t", "end"}, {"id", "g1"}, {"sha256", sha256(content)}, {"size", 40000}}));
  std::string got;
  std::vector<std::size_t> pieces;
  {
    std::lock_guard lock(rec.mu);
    for (const auto& s : rec.sent) {
      if (s.label == "file" && !s.text) {
        got += s.data;
        pieces.push_back(s.data.size());
      }
    }
  }
  EXPECT_EQ(got, content);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{16384, 16384, 7232}));
  EXPECT_EQ(
      Replies().at(0),
      (Json{{"t", "begin"}, {"id", "g1"}, {"name", "data.txt"}, {"size", 40000}, {"byCustomer", false}}));
  H().Close();
  EXPECT_EQ(rec.activity, std::vector<std::string>{"Sam copied a file from your PC: " + u8string(p)});
  EXPECT_EQ(rec.AuditNames(), (std::vector<std::string>{"file_read_started", "file_sent"}));
  EXPECT_EQ(rec.audits.at(0).second, (Json{{"path", u8string(p)}, {"size", 40000}, {"by_customer", false}}));
  EXPECT_EQ(
      rec.audits.at(1).second,
      (Json{{"path", u8string(p)}, {"size", 40000}, {"sha256", sha256(content)}, {"by_customer", false}}));
}

// A read that stops early, however it stops, is on record with how far it
// got, and the customer hears of it.
struct ReadStop {
  // name is the suffix of the instantiated test's name, and why is the reason expected in the
  // file_read_ended audit.
  std::string name;
  std::size_t pieces;  // the file's size in pieces
  bool offer;          // the customer's own, else asked for by the technician
  // What the hook does just after the first binary piece goes out. With kChannelFull the sender
  // blocks in WaitRoom; with kSendsFail every later send fails, including the text "end".
  enum { kChannelFull, kSendsFail } afterFirstPiece;
  std::function<void(FilesFixture&)> stop;
  std::string why;
};

struct ReadStops : FilesFixture, ::testing::WithParamInterface<ReadStop> {};

// The sender always gets exactly one piece out before the stop. So in every case the audit must
// report sent = kFilePiece and the activity line must say how far the read got.
TEST_P(ReadStops, AreAuditedAndShown) {
  const ReadStop& c = GetParam();
  const std::int64_t size = static_cast<std::int64_t>(c.pieces * kFilePiece);
  fs::path p = MakeFile("big.bin", std::string(static_cast<std::size_t>(size), 'r'));
  std::atomic<bool> firstGone{false};
  afterSend = [&](std::string_view label, std::string_view, bool text) {
    // Only the first binary piece on "file" triggers the hook. exchange makes that hold even if
    // more pieces follow.
    if (label != "file" || text || firstGone.exchange(true)) return;
    if (c.afterFirstPiece == ReadStop::kChannelFull) {
      channelFull = true;
    } else {
      std::lock_guard lock(rec.mu);
      rec.failSends = true;
    }
  };
  if (c.offer) {
    files->Offer(H(), u8string(p));
  } else {
    Text({{"t", "get"}, {"id", "g1"}, {"path", u8string(p)}});
  }
  ASSERT_TRUE(Eventually([&] { return firstGone.load(); }));
  c.stop(*this);
  // Clearing the flag lets WaitRoom's loop end whatever the stop did, so no sender stays parked in
  // it.
  channelFull = false;
  Json ended = AuditOf("file_read_ended");
  EXPECT_EQ(ended, (Json{{"path", u8string(p)},
                         {"sent", kFilePiece},
                         {"size", size},
                         {"why", c.why},
                         {"by_customer", c.offer}}));
  H().Close();
  EXPECT_EQ(rec.AuditNames(), (std::vector<std::string>{"file_read_started", "file_read_ended"}));
  // Eight pieces make 8 × 16,384 = 131,072 bytes. A single-piece file is 16,384 bytes in all.
  std::string part = "16,384 of " + (c.pieces == 1 ? std::string("16,384") : "131,072") + " bytes";
  EXPECT_EQ(rec.activity,
            std::vector<std::string>{c.offer ? "Sending big.bin to Sam stopped after " + part + "."
                                             : "Sam copied part of a file from your PC (" + part +
                                                   "): " + u8string(p)});
}

// EndFails has a one-piece file. Its only failing send is the "end", yet it is still audited as
// "connection lost" with 16,384 sent. SessionEnds stops the read through Close.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadStops,
    ::testing::Values(
        ReadStop{"Cancelled", 8, false, ReadStop::kChannelFull,
                 [](FilesFixture& f) {
                   f.Text({{"t", "cancel"}, {"id", "g1"}});
                 },
                 "cancelled"},
        ReadStop{"PeerGone", 8, false, ReadStop::kChannelFull, [](FilesFixture& f) { f.H().PeerChanged(); },
                 "connection lost"},
        ReadStop{"OfferPeerGone", 8, true, ReadStop::kChannelFull,
                 [](FilesFixture& f) { f.H().PeerChanged(); }, "connection lost"},
        ReadStop{"SendFails", 8, false, ReadStop::kSendsFail, [](FilesFixture&) {}, "connection lost"},
        ReadStop{"EndFails", 1, false, ReadStop::kSendsFail, [](FilesFixture&) {}, "connection lost"},
        ReadStop{"SessionEnds", 8, false, ReadStop::kChannelFull, [](FilesFixture& f) { f.H().Close(); },
                 "session ended"}),
    [](const auto& info) { return info.param.name; });

// g1's "end" triggers a request for g2 on g1's own sending thread. The channel is full, so g2
// waits for room. After g1's thread finishes, g3 must still be refused: g1 ending must not clear
// the busy mark that g2 now holds.
TEST_F(FilesFixture, ASendsMarkIsClearedOnlyByItself) {
  fs::path p = MakeFile("one.bin", "one piece");
  // The console asks for the next file as soon as the first one's end arrives.
  std::atomic<bool> asked{false};
  afterSend = [&](std::string_view label, std::string_view data, bool text) {
    // Only the first text "end" on "file" asks for g2. Later ends, such as g4's, pass through
    // untouched.
    if (label != "file" || !text || !data.contains(R"("t":"end")") || asked.exchange(true)) return;
    channelFull = true;  // the second send waits for the channel
    Text({{"t", "get"}, {"id", "g2"}, {"path", u8string(p)}});
  };
  Text({{"t", "get"}, {"id", "g1"}, {"path", u8string(p)}});
  ASSERT_FALSE(AuditOf("file_sent").is_null());
  ASSERT_TRUE(Eventually([&] {
    auto r = Replies();
    return std::any_of(r.begin(), r.end(),
                       [](const Json& j) { return j["t"] == "begin" && j["id"] == "g2"; });
  }));
  // Time for the first send's thread to run out.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    // Clearing what was sent lets the wait below see g3's error and not anything older.
    std::lock_guard lock(rec.mu);
    rec.sent.clear();
  }
  Text({{"t", "get"}, {"id", "g3"}, {"path", u8string(p)}});
  EXPECT_EQ(rec.WaitFor("file", "error"),
            (Json{{"t", "error"}, {"id", "g3"}, {"error", "Another file is already being copied."}}));
  // The second send is still known as running: a new peer stops it.
  H().PeerChanged();
  channelFull = false;
  // The still-running g2 is stopped by the new peer, so its audit reason is "connection lost".
  // Only after that can g4 get through.
  EXPECT_EQ(AuditOf("file_read_ended")["why"], "connection lost");
  Text({{"t", "get"}, {"id", "g4"}, {"path", u8string(p)}});
  EXPECT_EQ(rec.WaitFor("file", "end")["id"], "g4");
  H().Close();  // no send may reach afterSend once its captures are gone
}

// The "ctl" message makes the handler before Offer needs it. An offered send's id starts with "c"
// and its begin says byCustomer.
TEST_F(FilesFixture, OfferIsMarkedAsTheCustomers) {
  fs::path p = MakeFile("mine.txt", "hello");
  H().Handle("ctl", Bytes("{}"), true);  // makes the handler
  files->Offer(H(), u8string(p));
  Json begin = rec.WaitFor("file", "begin");
  EXPECT_EQ(begin["byCustomer"], true);
  EXPECT_TRUE(begin["id"].get<std::string>().starts_with("c"));
  rec.WaitFor("file", "end");
  H().Close();
  EXPECT_EQ(rec.activity.at(0), "You sent mine.txt to Sam.");
}

// Each path must be refused with the error shown: a network path, a relative path, a folder, a
// missing file, and the platform's device path.
TEST_F(FilesFixture, GetRefusals) {
  struct Case {
    std::string path, err;
  } cases[] = {
      {"//server/share/x", "Network and device paths can't be used."},
      {"x.txt", kPathRules.useFullPath},
      {u8string(root), "That isn't a file that can be copied."},
      {u8string(root / "missing"), "That isn't a file that can be copied."},
      {kPathRules.device, kPathRules.deviceError},
  };
  for (const auto& c : cases) {
    // Emptying the record makes each WaitFor find this case's error, not the last case's.
    rec.sent.clear();
    Text({{"t", "get"}, {"id", "g"}, {"path", c.path}});
    EXPECT_EQ(rec.WaitFor("file", "error")["error"], c.err) << c.path;
  }
}

// A send waiting for room holds the single send slot, so g2 is refused. A cancel must free that
// slot without g1 ever sending its "end".
TEST_F(FilesFixture, CancelStopsTheSendAndFreesTheSender) {
  fs::path p = MakeFile("big.bin", std::string(200000, 'q'));
  channelFull = true;  // the sender waits for room
  Text({{"t", "get"}, {"id", "g1"}, {"path", u8string(p)}});
  rec.WaitFor("file", "begin");
  Text({{"t", "get"}, {"id", "g2"}, {"path", u8string(p)}});
  EXPECT_EQ(rec.WaitFor("file", "error")["error"], "Another file is already being copied.");
  Text({{"t", "cancel"}, {"id", "g1"}});
  channelFull = false;
  // Free again: the next send goes through to its end.
  for (int i = 0; i < 100; ++i) {
    // Right after the cancel, g1's thread may still hold the slot. g3 is retried, up to 100 times
    // with 50 ms waits, until one send reaches its end.
    Text({{"t", "get"}, {"id", "g3"}, {"path", u8string(p)}});
    if (!rec.WaitFor("file", "end", std::chrono::milliseconds(50)).is_null()) break;
  }
  Json end = rec.WaitFor("file", "end");
  EXPECT_EQ(end["id"], "g3");
  std::size_t endsForG1 = 0;
  for (const auto& j : Replies()) endsForG1 += j["t"] == "end" && j["id"] == "g1";
  EXPECT_EQ(endsForG1, 0u);
}

// The connection going while the sender waits for room ends the send
// there: no piece and no "end" go out, and the sender is free again.
TEST_F(FilesFixture, TheConnectionGoingWhileWaitingForRoomEndsTheSend) {
  // roomGone makes WaitRoom fail once, as a lost connection does. roomRefusals shows the sender
  // got that failure before the test goes on.
  fs::path p = MakeFile("big.bin", std::string(200000, 'q'));
  channelFull = true;
  Text({{"t", "get"}, {"id", "g1"}, {"path", u8string(p)}});
  rec.WaitFor("file", "begin");
  roomGone = true;
  ASSERT_TRUE(Eventually([&] { return roomRefusals.load() == 1; }));
  roomGone = false;
  channelFull = false;
  for (int i = 0; i < 100; ++i) {  // g1 may not have let go yet
    Text({{"t", "get"}, {"id", "g2"}, {"path", u8string(p)}});
    if (!rec.WaitFor("file", "end", std::chrono::milliseconds(50)).is_null()) break;
  }
  EXPECT_EQ(rec.WaitFor("file", "end")["id"], "g2");
  // Every piece follows g2's "begin": none of g1 went out.
  bool g2Began = false, pieceOfG1 = false;
  {
    std::lock_guard lock(rec.mu);
    for (const auto& s : rec.sent) {
      if (s.label != "file") continue;
      // Any binary piece recorded before g2's "begin" can only have come from g1.
      if (!s.text) pieceOfG1 = pieceOfG1 || !g2Began;
      if (s.text && s.data.find("\"begin\"") != std::string::npos &&
          s.data.find("\"g2\"") != std::string::npos) {
        g2Began = true;
      }
    }
  }
  EXPECT_FALSE(pieceOfG1);
  std::size_t endsOfG1 = 0;
  for (const auto& j : Replies()) endsOfG1 += j["t"] == "end" && j["id"] == "g1";
  EXPECT_EQ(endsOfG1, 0u);
}

// At 20 pieces a second each piece gets a 50 ms slot. Three pieces therefore take at least 100 ms,
// since only the first goes at once.
TEST_F(FilesFixture, PacingSpacesPieces) {
  fs::path p = MakeFile("paced.bin", std::string(3 * kFilePiece, 'p'));
  deps.FileRate = [] { return std::int64_t{131072 * 20}; };  // 20 pieces a second
  auto start = std::chrono::steady_clock::now();
  Text({{"t", "get"}, {"id", "p"}, {"path", u8string(p)}});
  ASSERT_FALSE(rec.WaitFor("file", "end").is_null());
  // Three pieces: the second and third each wait a 50 ms slot.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

// 2500 items, with every hundredth a folder, make 25 folders and 2475 files that each hold 2
// bytes. The answer must stop at kMaxListing and say truncated. The trailing "/" is dropped from
// the echoed path, and the parent is the test's root.
TEST_F(FilesFixture, ListsFoldersFirstAndCapsAt2000) {
  fs::path big = root / "big";
  fs::create_directories(big);
  for (int i = 0; i < 2500; ++i) {
    if (i % 100 == 0) {
      fs::create_directories(big / ("D" + std::to_string(i)));
    } else {
      std::ofstream(big / ("f" + std::to_string(i))) << "12";
    }
  }
  Text({{"t", "list"}, {"path", u8string(big) + "/"}});
  Json l = rec.WaitFor("file", "listing");
  EXPECT_EQ(l["path"], u8string(big));
  EXPECT_EQ(l["parent"], u8string(root));
  const Json& e = l["entries"];
  ASSERT_EQ(e.size(), 2000u);
  EXPECT_EQ(l["truncated"], true);
  // Whichever items were read: folders first, then files, each by name.
  for (std::size_t i = 0; i < e.size(); ++i) {
    const std::string name = e[i]["name"];
    const bool dir = name.starts_with("D");
    EXPECT_EQ(e[i], (Json{{"name", name},
                          {"path", u8string(big / name)},
                          {"dir", dir},
                          {"size", dir ? 0 : 2},
                          {"mtime", e[i]["mtime"]}}));
    if (i > 0) {
      // true sorts above false, so folders come first. Within each kind, names must rise.
      EXPECT_TRUE(e[i - 1]["dir"] > e[i]["dir"] ||
                  (e[i - 1]["dir"] == e[i]["dir"] && e[i - 1]["name"] < name))
          << e[i - 1] << " before " << e[i];
    }
  }
  EXPECT_EQ(rec.audits.at(0), (std::pair<std::string, Json>{"folder_listed", {{"path", u8string(big)}}}));
}

// The audit hook holds the first listing after it has read its folder, for up to 10 s. While it is
// held, each further request must be refused at once instead of queued.
TEST_F(FilesFixture, OneListingAtATime) {
  fs::create_directories(root / "a");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> listings{0};
  // The first listing is held up while it reads the folder.
  deps.Audit = [&, audit = deps.Audit](const std::string& event, const Json& detail) {
    audit(event, detail);
    if (event == "folder_listed" && listings++ == 0) released.wait_for(std::chrono::seconds(10));
  };
  Text({{"t", "list"}, {"path", u8string(root / "a")}});
  EXPECT_TRUE(Eventually([&] { return listings == 1; }));
  for (int i = 0; i < 3; ++i) Text({{"t", "list"}, {"path", u8string(root)}});
  EXPECT_EQ(Replies(),
            std::vector<Json>(3, {{"t", "listing"},
                                  {"path", u8string(root)},
                                  {"error", "Another folder is still being listed. Please try again."}}));
  release.set_value();
  // The first one done, the next is served.
  Json next;
  // The first listing may still be finishing after release, so the request is repeated until an
  // answer with entries for root comes back.
  Eventually([&] {
    Text({{"t", "list"}, {"path", u8string(root)}});
    auto all = Replies();
    next = all.back();
    return next.contains("entries") && next["path"] == u8string(root);
  });
  EXPECT_TRUE(next.contains("entries")) << next;
  H().Close();  // no listing may reach the audit hook once its captures are gone
}

TEST_F(FilesFixture, AListingTooBigForOneMessageIsCutAndSaysSo) {
  // 2000 files with 40-character names under a 60-character path.
  ASSERT_LT(u8string(root).size(), 59u);
  // The folder's name is sized so that root, a separator and the name come to exactly 60 bytes.
  // 2000 entries of 40-character names under it then exceed kMaxChannelMessage.
  fs::path folder = root / std::string(60 - u8string(root).size() - 1, 'p');
  ASSERT_EQ(u8string(folder).size(), 60u);
  fs::create_directories(folder);
  std::vector<std::string> want;
  for (int i = 0; i < 2000; ++i) {
    char name[41];
    // 34 n's and six digits make a 40-character name; the buffer of 41 holds the terminating null
    // as well.
    std::snprintf(name, sizeof name, "%s%06d", std::string(34, 'n').c_str(), i);
    want.push_back(name);
    std::ofstream(folder / name);
  }
  Text({{"t", "list"}, {"path", u8string(folder)}});
  ASSERT_FALSE(rec.WaitFor("file", "listing").is_null());
  std::string raw;
  {
    std::lock_guard lock(rec.mu);
    // The loop keeps the last message sent, which is the listing: the raw text is needed to check
    // its size against kMaxChannelMessage.
    for (const auto& m : rec.sent) raw = m.data;
  }
  EXPECT_LE(raw.size(), kMaxChannelMessage);
  Json l = *base::ParseObject(raw);
  EXPECT_EQ(l["truncated"], true);
  ASSERT_GT(l["entries"].size(), 1000u);
  ASSERT_LT(l["entries"].size(), 2000u);
  // The first items, in order, each complete.
  for (std::size_t i = 0; i < l["entries"].size(); ++i) {
    EXPECT_EQ(l["entries"][i]["name"], want[i]);
    EXPECT_EQ(l["entries"][i]["path"], u8string(folder / want[i]));
  }
}

// An arriving file and a send waiting for room are both stopped by PeerChanged. The partial file
// goes, no "end" for g1 and no error for either id is sent, and both directions work again
// afterwards.
TEST_F(FilesFixture, ANewPeerEndsTheTransfersOfTheOldOne) {
  Text({{"t", "put"}, {"id", "old"}, {"name", "old.bin"}, {"size", 10}});
  Data("abc");
  ASSERT_TRUE(Holds(1));
  fs::path p = MakeFile("big.bin", std::string(200000, 'q'));
  channelFull = true;  // the outgoing file waits for room
  Text({{"t", "get"}, {"id", "g1"}, {"path", u8string(p)}});
  rec.WaitFor("file", "begin");
  // The peer's end swallowed "end" and "cancel".
  H().PeerChanged();
  channelFull = false;
  // The temporary file of "old" must be deleted by PeerChanged alone, with no cancel message.
  EXPECT_TRUE(Holds(0));  // the partial file is gone
  Receive("new", "new.bin", "xyz");
  EXPECT_EQ(Answer("new")["t"], "saved");
  EXPECT_EQ(names(dir), std::vector<std::string>{"new.bin"});
  for (int i = 0; i < 100; ++i) {
    Text({{"t", "get"}, {"id", "g2"}, {"path", u8string(p)}});
    if (!rec.WaitFor("file", "end", std::chrono::milliseconds(50)).is_null()) break;
  }
  EXPECT_EQ(rec.WaitFor("file", "end")["id"], "g2");
  for (const auto& j : Replies()) {
    EXPECT_FALSE(j["t"] == "end" && j["id"] == "g1");
    EXPECT_FALSE(j["t"] == "error" && (j["id"] == "old" || j["id"] == "new")) << j;
  }
}

// Data sent across the pause is still accepted. For 300 ms the file is neither answered nor
// logged, and then, after the pause, it is stored whole.
TEST_F(FilesFixture, AFileOnItsWayArrivesWholeAfterAPauseAndIsStoredOnlyThen) {
  std::string content(50000, 'u');
  Text({{"t", "put"}, {"id", "u"}, {"name", "u.bin"}, {"size", content.size()}});
  Data(content.substr(0, 20000));
  isPaused = true;
  Data(content.substr(20000));
  Text({{"t", "end"}, {"id", "u"}, {"sha256", sha256(content)}});
  EXPECT_TRUE(rec.WaitFor("file", "saved", std::chrono::milliseconds(300)).is_null());
  EXPECT_TRUE(rec.activity.empty());
  isPaused = false;
  EXPECT_EQ(Answer("u"), (Json{{"t", "saved"}, {"id", "u"}, {"name", "u.bin"}}));
  EXPECT_EQ(readAll(dir / "u.bin"), content);
}

// The cancel arrives while the send both waits for room and is paused. It must still end the send
// as "cancelled", and no "end" may go out.
TEST_F(FilesFixture, ACancelDuringAPauseStopsTheSend) {
  fs::path p = MakeFile("big.bin", std::string(200000, 'q'));
  channelFull = true;
  Text({{"t", "get"}, {"id", "g1"}, {"path", u8string(p)}});
  rec.WaitFor("file", "begin");
  isPaused = true;
  Text({{"t", "cancel"}, {"id", "g1"}});
  channelFull = false;
  isPaused = false;
  EXPECT_EQ(AuditOf("file_read_ended")["why"], "cancelled");
  H().Close();
  EXPECT_TRUE(rec.WaitFor("file", "end", std::chrono::milliseconds(0)).is_null());
  EXPECT_EQ(rec.AuditNames(), (std::vector<std::string>{"file_read_started", "file_read_ended"}));
}

// During a pause, a get and a listing are answered with the paused text, including the blank-path
// listing that otherwise lists the starting places.
TEST_F(FilesFixture, NewReadsAreRefusedDuringAPause) {
  fs::path p = MakeFile("a.txt", "abc");
  isPaused = true;
  Text({{"t", "get"}, {"id", "g1"}, {"path", u8string(p)}});
  Text({{"t", "list"}, {"path", u8string(root)}});
  Text({{"t", "list"}, {"path", ""}});
  const std::string paused = "The customer has paused sharing.";
  EXPECT_EQ(Replies(), (std::vector<Json>{{{"t", "error"}, {"id", "g1"}, {"error", paused}},
                                          {{"t", "listing"}, {"path", u8string(root)}, {"error", paused}},
                                          {{"t", "listing"}, {"path", ""}, {"error", paused}}}));
  // The customer's own offer waits for the pause to end.
  files->Offer(H(), u8string(p));
  EXPECT_TRUE(rec.WaitFor("file", "begin", std::chrono::milliseconds(300)).is_null());
  // Ending the pause lets the waiting offer run to its end, with both of its audits recorded.
  isPaused = false;
  EXPECT_FALSE(rec.WaitFor("file", "end").is_null());
  H().Close();
  EXPECT_EQ(rec.AuditNames(), (std::vector<std::string>{"file_read_started", "file_sent"}));
}

// The shorter idle limit only applies because files is replaced before H() first makes the
// handler. After 300 ms without data the file ends, its temporary file is deleted, and the next
// file arrives normally.
TEST_F(FilesFixture, AnArrivingFileWithoutDataForTooLongEnds) {
  files = NewFiles(u8string(dir), std::chrono::milliseconds(300));
  deps.Files = files;
  Text({{"t", "put"}, {"id", "a"}, {"name", "x.bin"}, {"size", 10}});
  Data("abc");
  EXPECT_EQ(
      Answer("a"),
      (Json{{"t", "error"}, {"id", "a"}, {"error", "The file stopped arriving. Please send it again."}}));
  EXPECT_TRUE(Holds(0));
  Receive("b", "y.bin", "xyz");
  EXPECT_EQ(names(dir), std::vector<std::string>{"y.bin"});
}

// Only names of the form ".tovc-…part" count as temporary files. They are deleted whatever their
// age, unless a live TempFile still holds one. "keep.part" and ".tovc-keep.txt" do not match the
// pattern and stay.
TEST_F(FilesFixture, TemporaryFilesOfEarlierRunsAreRemovedAtStart) {
  fs::create_directories(dir);
  // Left by a killed run a moment ago, or long ago: nobody writes them.
  for (const char* name : {".tovc-old1.part", ".tovc-just-killed.part", "keep.part", ".tovc-keep.txt"}) {
    std::ofstream(dir / name) << "partial";
  }
  fs::last_write_time(dir / ".tovc-old1.part", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Another agent's transfer, still arriving.
  auto running = TempFile::Create(u8string(dir));
  ASSERT_TRUE(running.has_value());
  const std::string runningName = u8string(u8path(running->Path()).filename());
  files = NewFiles(u8string(dir));
  std::vector<std::string> kept{".tovc-keep.txt", runningName, "keep.part"};
  std::ranges::sort(kept);
  EXPECT_EQ(names(dir), kept);
}

// An empty folder's listing has no entries and no truncated flag. A root has an empty parent. A
// missing folder and a relative path get their errors. A blank path lists the starting places, the
// platform's root among them, and adds no audit.
TEST_F(FilesFixture, ListingAnswers) {
  fs::create_directories(root / "empty");
  Text({{"t", "list"}, {"path", u8string(root / "empty")}});
  Json empty = rec.WaitFor("file", "listing");
  EXPECT_TRUE(empty["entries"].is_null());
  EXPECT_FALSE(empty.contains("truncated"));
  rec.sent.clear();
  Text({{"t", "list"}, {"path", kPathRules.root}});
  EXPECT_EQ(rec.WaitFor("file", "listing")["parent"], "");
  rec.sent.clear();
  Text({{"t", "list"}, {"path", u8string(root / "nope")}});
  EXPECT_EQ(rec.WaitFor("file", "listing")["error"], "Couldn't open that folder.");
  rec.sent.clear();
  Text({{"t", "list"}, {"path", "relative"}});
  EXPECT_EQ(rec.WaitFor("file", "listing"),
            (Json{{"t", "listing"}, {"path", "relative"}, {"error", kPathRules.useFullPath}}));
  rec.sent.clear();
  size_t auditsBefore = rec.audits.size();
  Text({{"t", "list"}, {"path", "  "}});
  Json start = rec.WaitFor("file", "listing");
  EXPECT_EQ(start["path"], "");
  const auto& places = start["entries"];
  EXPECT_TRUE(std::any_of(places.begin(), places.end(), [](const Json& e) {
    return e["path"] == kPathRules.root;
  })) << places;
  H().Close();
  EXPECT_EQ(rec.audits.size(), auditsBefore);
}

}  // namespace
}  // namespace tovc::control
