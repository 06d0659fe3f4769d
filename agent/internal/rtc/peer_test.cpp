// The transport's own logic above any stack, on an engine that only records
// what it is asked: the life cycle's errors, channels by label, the answer's
// effect on video, held candidates, and senders waiting for room. What the
// real stacks do is the contract tests' (transport_test, browser_test).
#include "rtc/peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/eventually_test.h"

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;
using base::Bytes;

const char* offerText =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:video0\r\na=sendonly\r\na=rtpmap:102 H264/90000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application1\r\n";

std::string answerText(bool video) {
  std::string a = offerText;
  a.replace(a.find("sendonly"), 8, "recvonly");
  if (!video) a.replace(a.find("m=video 9"), 9, "m=video 0");
  return a;
}

// What the engine was asked, shared with the test after the transport owns
// the engine.
struct Record {
  std::mutex mu;
  std::optional<std::string> openError;
  bool track = true, ready = true;
  std::optional<std::string> applyError, remoteError;
  std::vector<std::pair<std::size_t, std::string>> sent;  // channel, text
  std::vector<std::string> applied, remotes;
  std::atomic<std::size_t> videoPackets{0};  // sent from another thread too
  std::atomic<std::uint64_t> buffered{0};
  std::atomic<int> bufferedReads{0};
  int closes = 0;
  std::shared_ptr<PeerEvents> ev;
};

class FakeEngine final : public Engine {
 public:
  FakeEngine(std::shared_ptr<PeerEvents> ev, std::shared_ptr<Record> r) : r_(std::move(r)) { r_->ev = ev; }
  base::Result<std::string> Open(const base::Ctx&, const std::vector<session::ICEServer>&,
                                 std::uint32_t) override {
    if (r_->openError) return base::Fail(*r_->openError);
    return r_->ev->neg.Offered(offerText);
  }
  bool HasTrack() override { return r_->track; }
  base::Status Apply(const std::string& answer) override {
    if (r_->applyError) return base::Fail(*r_->applyError);
    std::lock_guard lock(r_->mu);
    r_->applied.push_back(answer);
    return {};
  }
  base::Status AddRemote(const Negotiation::Remote& c) override {
    if (r_->remoteError) return base::Fail(*r_->remoteError);
    std::lock_guard lock(r_->mu);
    r_->remotes.push_back(c.text);
    return {};
  }
  base::Status Send(std::size_t channel, std::span<const std::uint8_t> data, bool) override {
    std::lock_guard lock(r_->mu);
    r_->sent.emplace_back(channel, std::string(data.begin(), data.end()));
    return {};
  }
  std::uint64_t Buffered(std::size_t channel) override {
    ++r_->bufferedReads;
    return r_->buffered + channel;
  }
  bool VideoReady() override { return r_->ready; }
  base::Status SendVideo(const std::vector<Bytes>& packets) override {
    r_->videoPackets += packets.size();
    return {};
  }
  void Close() override { ++r_->closes; }

 private:
  std::shared_ptr<Record> r_;
};

struct Fixture {
  std::shared_ptr<Record> rec = std::make_shared<Record>();
  std::shared_ptr<Peer> peer = std::make_shared<Peer>(
      [r = rec](std::shared_ptr<PeerEvents> ev) { return std::make_unique<FakeEngine>(ev, r); });

  void start() { ASSERT_TRUE(peer->Start(base::Background(), {}, nullptr)); }
};

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Peer, ChannelsByLabel) {
  Fixture f;
  f.start();
  for (const auto& [label, index] : std::vector<std::pair<std::string, std::size_t>>{
           {"ctl", 0}, {"ptr", 1}, {"file", 2}, {"term", 3}, {"screen", 4}}) {
    ASSERT_TRUE(f.peer->Send(label, text(label), true)) << label;
    EXPECT_EQ(f.rec->sent.back(), std::make_pair(index, label));
    EXPECT_EQ(f.peer->ChannelBuffered(label), index) << label;
  }
  ASSERT_TRUE(f.peer->SendScreen(text("chunk")));
  EXPECT_EQ(f.rec->sent.back(), std::make_pair(screenChannel, std::string("chunk")));
  EXPECT_EQ(f.peer->Buffered(), screenChannel);
  for (const char* unknown : {"", "CTL", "screen0", "video"}) {
    EXPECT_EQ(f.peer->Send(unknown, text("x"), true).error().Text(), "no such channel") << unknown;
    EXPECT_EQ(f.peer->ChannelBuffered(unknown), 0u) << unknown;
    EXPECT_EQ(f.peer->WaitChannelRoom(base::Background(), unknown).error().Text(), "no such channel");
  }
}

// Whatever stage the transport is in, the calls that need the connection
// say so in the same words on every stack.
TEST(Peer, StateErrors) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> stage;
  };
  const Case cases[] = {
      {"before start", [](Fixture&) {}},
      {"open failed",
       [](Fixture& f) {
         f.rec->openError = "create offer: timed out";
         auto offer = f.peer->Start(base::Background(), {}, nullptr);
         ASSERT_FALSE(offer);
         EXPECT_EQ(offer.error().Text(), "create offer: timed out");
         EXPECT_EQ(f.rec->closes, 1);
         EXPECT_TRUE(f.peer->Done()->Closed());
         EXPECT_EQ(f.peer->Start(base::Background(), {}, nullptr).error().Text(), "already started");
       }},
      {"closed",
       [](Fixture& f) {
         f.start();
         ASSERT_TRUE(f.peer->Close());
         ASSERT_TRUE(f.peer->Close());
         EXPECT_EQ(f.rec->closes, 1);
         EXPECT_EQ(f.peer->Start(base::Background(), {}, nullptr).error().Text(), "closed");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.stage(f);
    const Bytes x{1};
    EXPECT_EQ(f.peer->SetAnswer(answerText(true)).error().Text(), "not started");
    EXPECT_EQ(f.peer->AddCandidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host", "video0", 0}).error().Text(),
              "not started");
    EXPECT_EQ(f.peer->Send("ctl", x, true).error().Text(), "no such channel");
    EXPECT_EQ(f.peer->SendScreen(x).error().Text(), "not started");
    EXPECT_EQ(f.peer->SendVideo(base::Background(), x, 0ns).error().Text(), "no video track");
    EXPECT_EQ(f.peer->WaitChannelRoom(base::Background(), "file").error().Text(), "no such channel");
    EXPECT_EQ(f.peer->ChannelBuffered("ctl"), 0u);
    EXPECT_FALSE(f.peer->HasVideo());
    EXPECT_TRUE(f.rec->sent.empty());
  }
}

// Candidates wait for the answer and follow it in their order; an answer
// without our video ends the track, and the stack's refusal of an answer
// leaves the candidates held.
TEST(Peer, AnswerAndCandidates) {
  for (bool video : {true, false}) {
    SCOPED_TRACE(video ? "video accepted" : "video rejected");
    Fixture f;
    f.start();
    EXPECT_TRUE(f.peer->HasVideo());
    ASSERT_TRUE(f.peer->AddCandidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host", "video0", std::nullopt}));
    ASSERT_TRUE(f.peer->AddCandidate({"candidate:2 1 UDP 1 127.0.0.1 9 typ host", "application1", 1}));
    EXPECT_TRUE(f.rec->remotes.empty());

    f.rec->applyError = "set remote description: bad";
    EXPECT_EQ(f.peer->SetAnswer(answerText(video)).error().Text(), "set remote description: bad");
    EXPECT_TRUE(f.rec->remotes.empty());
    EXPECT_TRUE(f.peer->HasVideo());

    f.rec->applyError.reset();
    ASSERT_TRUE(f.peer->SetAnswer(answerText(video)));
    ASSERT_EQ(f.rec->applied.size(), 1u);
    EXPECT_EQ(f.rec->remotes, (std::vector<std::string>{"candidate:1 1 UDP 1 127.0.0.1 9 typ host",
                                                        "candidate:2 1 UDP 1 127.0.0.1 9 typ host"}));
    EXPECT_EQ(f.peer->HasVideo(), video);
    EXPECT_EQ(f.peer->SendVideo(base::Background(), Bytes{0, 0, 0, 1, 0x65, 1}, 0ns).has_value(), video);

    f.rec->remoteError = "candidate: bad";
    EXPECT_EQ(f.peer->AddCandidate({"candidate:3 1 UDP 1 127.0.0.1 9 typ host", "video0", 0}).error().Text(),
              "candidate: bad");
  }
}

// Video sent before the stack's track is open is packetised (the sequence
// goes on) but neither sent nor counted against the files' pace.
TEST(Peer, VideoWaitsForTheTrack) {
  Fixture f;
  f.rec->ready = false;
  f.start();
  const Bytes au{0, 0, 0, 1, 0x65, 1, 2, 3};
  ASSERT_TRUE(f.peer->SendVideo(base::Background(), au, 0ns));
  EXPECT_EQ(f.rec->videoPackets.load(), 0u);
  f.rec->ready = true;
  ASSERT_TRUE(f.peer->SendVideo(base::Background(), au, 33ms));
  EXPECT_EQ(f.rec->videoPackets.load(), 1u);

  Fixture none;
  none.rec->track = false;
  none.start();
  EXPECT_FALSE(none.peer->HasVideo());
  EXPECT_EQ(none.peer->SendVideo(base::Background(), au, 0ns).error().Text(), "no video track");
}

// A unit the line's pace spreads over seconds (4 MB at the starting
// estimate) stops with the sender's context, or with the connection, and
// the rest of it is not sent.
TEST(Peer, AVideoUnitHeldByThePaceEndsWithTheContextOrTheConnection) {
  const Bytes au = [] {
    Bytes b(4'000'000, 0x11);
    b[0] = b[1] = b[2] = 0, b[3] = 1, b[4] = 0x65;
    return b;
  }();
  for (bool byClose : {false, true}) {
    Fixture f;
    f.start();
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto sent = std::async(std::launch::async, [&, c = ctx] { return f.peer->SendVideo(c, au, 0ns); });
    ASSERT_TRUE(base::testing::eventually([&] { return f.rec->videoPackets > 0; }));
    if (byClose) {
      (void)f.peer->Close();
    } else {
      cancel();
    }
    auto st = sent.get();
    ASSERT_FALSE(st) << "by close: " << byClose;
    EXPECT_EQ(st.error().Is(base::ErrCanceled), !byClose);
    EXPECT_LT(f.rec->videoPackets.load(), au.size() / rtpMTU) << "by close: " << byClose;
  }
}

// A sender waits while the channel holds more than its low mark, goes on
// when the stack reports it drained, and gives up when the transport closes.
TEST(Peer, WaitingForRoom) {
  Fixture f;
  f.start();
  const std::size_t file = *ChannelIndex("file");
  f.rec->buffered = channelLowMark - file;
  EXPECT_TRUE(f.peer->WaitChannelRoom(base::Background(), "file"));

  f.rec->buffered = channelLowMark;
  auto waiter =
      std::async(std::launch::async, [&] { return f.peer->WaitChannelRoom(base::Background(), "file"); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  f.rec->ev->Drained(file);  // still above the mark: waits on
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  f.rec->buffered = 0;
  f.rec->ev->Drained(file);
  EXPECT_TRUE(waiter.get());

  f.rec->buffered = channelLowMark;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto cancelled =
      std::async(std::launch::async, [&, c = ctx] { return f.peer->WaitChannelRoom(c, "file"); });
  cancel();
  EXPECT_TRUE(cancelled.get().error().Is(base::ErrCanceled));
  const int reads = f.rec->bufferedReads;
  auto closed =
      std::async(std::launch::async, [&] { return f.peer->WaitChannelRoom(base::Background(), "term"); });
  while (f.rec->bufferedReads == reads) std::this_thread::yield();  // it is waiting
  ASSERT_TRUE(f.peer->Close());
  EXPECT_EQ(closed.get().error().Text(), "channel closed");
}

}  // namespace
}  // namespace tovc::rtc
