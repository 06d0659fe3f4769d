// The transport against a real browser (Chromium, or Firefox): the console
// page answers, candidates trickle both ways, data and video flow.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>

#include "base/base64.h"
#include "rtc/backends_test.h"
#include "rtc/console_peer.h"
#include "rtc/linuxcmd.h"
#include "rtc/rtc.h"
#include "rtc/test_h264.h"

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;
using base::Bytes;
using base::Json;
using testing::ConsolePeer;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// True once `signal` is closed, waiting at most `timeout`.
bool closedWithin(session::Signal& signal, std::chrono::milliseconds timeout) {
  auto r = signal.Pop(base::Background(), base::Clock::now() + timeout);
  return !r && r.error().Is(base::ErrQueueClosed);
}

class BrowserTest : public ::testing::TestWithParam<testing::Backend> {
 protected:
  void SetUp() override {
    page_ = std::make_unique<ConsolePeer>([this](const Json& c) { fromPage(c); });
    ASSERT_TRUE(page_->Ready(60s)) << "console page did not start (npm ci in tools/console?)";
  }

  void TearDown() override {
    tr_->Close();
    page_.reset();
  }

  // Offers, lets the page answer (after `edit`), and waits until all five
  // channels are open on both sides.
  void Connect(const std::string& video = "", std::function<std::string(std::string)> edit = nullptr) {
    auto offer = tr_->Start(base::Background(), {},
                            [this](std::optional<session::Candidate> c) { toPage(std::move(c)); });
    ASSERT_TRUE(offer) << offer.error().Text();
    auto answer = page_->Answer(*offer, video);
    ASSERT_TRUE(answer) << answer.error().Text();
    browserH264_ = answer->find(" H264/90000") != std::string::npos;
    flushToPage();
    auto set = tr_->SetAnswer(edit ? edit(*answer) : *answer);
    ASSERT_TRUE(set) << set.error().Text();
    ASSERT_TRUE(closedWithin(*tr_->ScreenOpen(), 30s)) << "screen channel did not open";
    for (int i = 0; i < 100; ++i) {
      auto open = page_->Call("openLabels");
      ASSERT_TRUE(open);
      if (open->size() == 5) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "not all channels opened in the page";
  }

  // Waits for the page to report a message on `label`.
  Json pageMessage(const std::string& label) {
    auto ev = page_->WaitEvent(
        [&](const Json& e) { return e.value("t", "") == "msg" && e.value("label", "") == label; }, 20s);
    EXPECT_TRUE(ev) << "no message on " << label;
    return ev ? *ev : Json::object();
  }

  Bytes pageData(const Json& msg) { return *base::DecodeStd(msg.value("data", "")); }

  void pageSend(const std::string& label, bool text, const Bytes& data) {
    auto r = page_->Call("send", Json::array({label, text, base::EncodeStd(data)}));
    ASSERT_TRUE(r) << r.error().Text();
  }

  session::ChannelMsg incoming() {
    auto m = tr_->Incoming()->Pop(base::Background(), base::Clock::now() + 20s);
    EXPECT_TRUE(m) << "nothing arrived";
    return m ? *m : session::ChannelMsg{};
  }

  Json videoStats() {
    auto s = page_->Call("videoStats");
    return s && !s->is_null() ? *s : Json::object();
  }

  std::shared_ptr<session::Transport> tr_ = GetParam().make();
  std::unique_ptr<ConsolePeer> page_;
  bool browserH264_ = false;  // whether the browser's answer offers H.264 at all

  std::mutex candMu_;
  bool pageHasOffer_ = false;
  std::vector<std::optional<session::Candidate>> localCands_, unsent_;
  std::atomic<int> remoteCands_{0};

 private:
  void toPage(std::optional<session::Candidate> c) {
    std::lock_guard lock(candMu_);
    localCands_.push_back(c);
    if (pageHasOffer_) {
      post(c);
    } else {
      unsent_.push_back(std::move(c));
    }
  }

  void flushToPage() {
    std::lock_guard lock(candMu_);
    pageHasOffer_ = true;
    for (auto& c : unsent_) post(c);
    unsent_.clear();
  }

  void post(const std::optional<session::Candidate>& c) {
    page_->Post({{"t", "candidate"}, {"candidate", c ? session::ToJson(*c) : Json(nullptr)}});
  }

  void fromPage(const Json& c) {
    if (c.is_null()) return;
    auto cand = session::CandidateFromJson(c);
    ASSERT_TRUE(cand);
    ASSERT_TRUE(tr_->AddCandidate(*cand));
    ++remoteCands_;
  }
};

TEST_P(BrowserTest, ChannelsCarryTextAndBinaryBothWaysAndCandidatesTrickle) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(tr_->HasVideo(), browserH264_);
  {
    std::lock_guard lock(candMu_);
    ASSERT_GE(localCands_.size(), 2u);
    for (std::size_t i = 0; i + 1 < localCands_.size(); ++i) {
      ASSERT_TRUE(localCands_[i]) << "end mark before the last candidate";
      EXPECT_TRUE(localCands_[i]->Candidate.starts_with("candidate:"));
      EXPECT_TRUE(localCands_[i]->SDPMid && localCands_[i]->SDPMLineIndex);
    }
  }
  auto gatheringEnded = [&] {
    std::lock_guard lock(candMu_);
    return !localCands_.back().has_value();
  };
  for (int i = 0; i < 100 && !gatheringEnded(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(gatheringEnded()) << "no end of gathering";
  EXPECT_GE(remoteCands_.load(), 1);

  for (std::string label : {"ctl", "ptr", "file", "term", "screen"}) {
    ASSERT_TRUE(tr_->Send(label, bytesOf("{\"t\":\"hello\",\"on\":\"" + label + "\"}"), true));
    Json m = pageMessage(label);
    EXPECT_TRUE(m.value("text", false));
    EXPECT_EQ(pageData(m), bytesOf("{\"t\":\"hello\",\"on\":\"" + label + "\"}"));

    Bytes bin{0, 1, 2, 0xFF, 0x80, static_cast<std::uint8_t>(label.size())};
    ASSERT_TRUE(tr_->Send(label, bin, false));
    m = pageMessage(label);
    EXPECT_FALSE(m.value("text", true));
    EXPECT_EQ(pageData(m), bin);
  }
  for (std::string label : {"ctl", "ptr", "file", "term"}) {
    pageSend(label, true, bytesOf("text from the console on " + label));
    auto m = incoming();
    EXPECT_EQ(m.Label, label);
    EXPECT_TRUE(m.Text);
    EXPECT_EQ(m.Data, bytesOf("text from the console on " + label));

    Bytes bin(1000, static_cast<std::uint8_t>(label[0]));
    pageSend(label, false, bin);
    m = incoming();
    EXPECT_EQ(m.Label, label);
    EXPECT_FALSE(m.Text);
    EXPECT_EQ(m.Data, bin);
  }
  // The screen channel's incoming messages are ignored.
  pageSend("screen", true, bytesOf("ignored"));
  pageSend("ctl", true, bytesOf("after"));
  EXPECT_EQ(incoming().Label, "ctl");

  Bytes big(maxMessageSize);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(tr_->Send("file", big, false));
  EXPECT_EQ(pageData(pageMessage("file")), big);
  if (GetParam().name != "webrtcbin") {  // its SCTP element splits what arrives above 64 KiB
    pageSend("file", false, big);
    auto m = incoming();
    EXPECT_EQ(m.Label, "file");
    EXPECT_EQ(m.Data, big);
  }
  ASSERT_TRUE(tr_->SendScreen(bytesOf("chunk")));
  EXPECT_EQ(pageData(pageMessage("screen")), bytesOf("chunk"));

  auto err = tr_->Send("nope", bytesOf("x"), true);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "no such channel");
  EXPECT_EQ(tr_->ChannelBuffered("nope"), 0u);
}

TEST_P(BrowserTest, MessagesBeyondTheQueuesRoomAreDropped) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(page_->Call("sendMany", Json::array({"term", incomingRoom + 100, "m"})));
  auto settled = [&] {
    auto left = page_->Call("bufferedAmount", Json::array({"term"}));
    return tr_->Incoming()->Size() == incomingRoom && left && *left == 0;
  };
  for (int i = 0; i < 200 && !settled(); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(tr_->Incoming()->Size(), incomingRoom);
  for (std::size_t i = 0; i < incomingRoom; ++i) {
    auto m = tr_->Incoming()->TryPop();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Data, bytesOf("m" + std::to_string(i)));
  }
  // Room again: the next message arrives.
  pageSend("term", true, bytesOf("next"));
  EXPECT_EQ(incoming().Data, bytesOf("next"));
}

// A sender that waits for room sleeps while the file channel holds more
// than the low mark and is woken once it has drained to it; an ended
// context or the transport closing ends the wait.
TEST_P(BrowserTest, WaitingForRoomOnAChannel) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(page_->Call("countOnly", Json::array({true})));
  auto& flow = dynamic_cast<session::BulkFlow&>(*tr_);
  const Bytes piece(16384, 0x5A);
  auto fill = [&] {
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(tr_->Send("file", piece, false));
    ASSERT_GT(tr_->ChannelBuffered("file"), channelLowMark) << "8 MiB went out at once";
  };
  ASSERT_NO_FATAL_FAILURE(fill());
  auto [ended, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_TRUE(flow.WaitChannelRoom(ended, "file").error().Is(base::ErrCanceled));
  EXPECT_EQ(flow.WaitChannelRoom(base::Background(), "nope").error().Text(), "no such channel");

  ASSERT_TRUE(flow.WaitChannelRoom(base::Background(), "file"));
  EXPECT_LE(tr_->ChannelBuffered("file"), channelLowMark);
  EXPECT_EQ(flow.BulkRate(), 0) << "no video, so nothing to hold files for";

  ASSERT_NO_FATAL_FAILURE(fill());
  auto waiter =
      std::async(std::launch::async, [&] { return flow.WaitChannelRoom(base::Background(), "file"); });
  ASSERT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(tr_->Close());
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
}

TEST_P(BrowserTest, VideoIsDecodedAndKeyFrameRequestsArrive) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(tr_->HasVideo());
  testing::TestH264 enc(1280, 720, 30);
  enc.Next(true);  // the key frame is withheld: the page can only ask for one
  auto ts = 0ns;
  bool asked = false;
  for (int i = 0; i < 150 && !asked; ++i) {
    ts += 33'333'333ns;
    ASSERT_TRUE(tr_->SendVideo(base::Background(), enc.Next(), ts));
    asked = tr_->KeyframeRequests()->Pop(base::Background(), base::Clock::now() + 33ms).has_value();
  }
  ASSERT_TRUE(asked) << "no key-frame request from Chromium";

  Json stats;
  for (int i = 0; i < 300; ++i) {
    ts += 33'333'333ns;
    ASSERT_TRUE(tr_->SendVideo(base::Background(), enc.Next(i == 0), ts));
    std::this_thread::sleep_for(33ms);
    if (i % 15 == 14) {
      stats = videoStats();
      if (stats.value("framesDecoded", 0) >= 30) break;
    }
  }
  EXPECT_GE(stats.value("framesDecoded", 0), 30) << stats.dump();
  EXPECT_EQ(stats.value("frameWidth", 0), 1280);
  EXPECT_EQ(stats.value("frameHeight", 0), 720);

  auto* bw = dynamic_cast<session::BitrateTarget*>(tr_.get());
  ASSERT_NE(bw, nullptr);
  EXPECT_GE(bw->TargetBitrate(), 300'000);
  EXPECT_LE(bw->TargetBitrate(), 12'000'000);
}

// With loopback shaped to 1 Mbit/s (this test has a network namespace of
// its own) and 2 Mbit/s of video offered, the estimate falls from its start
// to the link's rate and then probes around it: the video leaves at the
// estimate's pace, so it fills the link only as far as the estimate goes and
// the estimate rises slowly past the link until the queue shows.
TEST_P(BrowserTest, EstimateFollowsAShapedLink) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  if (!testing::RunLinux("tc qdisc add dev lo root tbf rate 1mbit burst 16kb latency 300ms")) {
    GTEST_SKIP() << "cannot shape loopback here";
  }
  struct Unshape {
    ~Unshape() { testing::RunLinux("tc qdisc del dev lo root"); }
  } unshape;
  auto& bw = dynamic_cast<session::BitrateTarget&>(*tr_);
  testing::TestH264 enc(1280, 720, 30);
  std::vector<Bytes> frames;
  for (int i = 0; i < 60; ++i) frames.push_back(enc.Next(i == 0));
  auto ts = 0ns;
  auto start = std::chrono::steady_clock::now();
  int lowest = bw.TargetBitrate();
  for (int i = 0; i < 30 * 20; ++i) {
    std::this_thread::sleep_until(start + i * 33'333'333ns);
    ts += 33'333'333ns;
    ASSERT_TRUE(tr_->SendVideo(base::Background(), frames[i % frames.size()], ts));
    lowest = std::min(lowest, bw.TargetBitrate());
  }
  EXPECT_LT(bw.TargetBitrate(), 1'200'000);
  EXPECT_GT(bw.TargetBitrate(), 600'000);
  EXPECT_GE(lowest, 300'000);
}

TEST_P(BrowserTest, InactiveVideoLeavesDataChannelsWorking) {
  ASSERT_NO_FATAL_FAILURE(Connect("inactive"));
  EXPECT_FALSE(tr_->HasVideo());
  auto err = tr_->SendVideo(base::Background(), Bytes{0, 0, 0, 1, 0x65, 1}, 0ns);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "no video track");
  pageSend("ctl", true, bytesOf("still here"));
  EXPECT_EQ(incoming().Data, bytesOf("still here"));
  ASSERT_TRUE(tr_->Send("ctl", bytesOf("and here"), true));
  EXPECT_EQ(pageData(pageMessage("ctl")), bytesOf("and here"));
}

// A browser without H.264 rejects the video section (port 0) and bundles
// only the data section; the channels still open, without video.
TEST_P(BrowserTest, BrowserRejectingVideoStillConnects) {
  std::string answer;
  ASSERT_NO_FATAL_FAILURE(Connect("reject", [&](std::string a) { return answer = a; }));
  EXPECT_NE(answer.find("m=video 0 "), std::string::npos) << answer;
  EXPECT_FALSE(tr_->HasVideo());
  EXPECT_EQ(tr_->SendVideo(base::Background(), Bytes{0, 0, 0, 1, 0x65, 1}, 0ns).error().Text(),
            "no video track");
  pageSend("file", true, bytesOf("still here"));
  EXPECT_EQ(incoming().Data, bytesOf("still here"));
  ASSERT_TRUE(tr_->SendScreen(bytesOf("still frame")));
  EXPECT_EQ(pageData(pageMessage("screen")), bytesOf("still frame"));
}

// Rejecting video with port 0 and leaving it out of the BUNDLE group would
// bring webrtcbin down; the transport must take it.
TEST_P(BrowserTest, RejectedVideoWithoutBundleIsTakenSafely) {
  ASSERT_NO_FATAL_FAILURE(Connect("", [](std::string answer) {
    answer = std::regex_replace(answer, std::regex("m=video [0-9]+"), "m=video 0");
    std::string dropped = std::regex_replace(answer, std::regex("a=group:BUNDLE video0 "), "a=group:BUNDLE ");
    EXPECT_NE(dropped, answer);
    return dropped;
  }));
  EXPECT_FALSE(tr_->HasVideo());
  ASSERT_TRUE(tr_->Send("term", bytesOf("ok"), true));
  EXPECT_EQ(pageData(pageMessage("term")), bytesOf("ok"));
}

// The answer's BUNDLE group with its mids the other way round.
std::string bundleReversed(const std::string& answer) {
  return std::regex_replace(answer, std::regex("a=group:BUNDLE ([^ \r]+) ([^ \r]+)"), "a=group:BUNDLE $2 $1");
}

// Answers that list the bundle's mids in another order, or tag the data
// section and leave the video section without a transport of its own (as
// RFC 8843 allows), keep video and channels.
TEST_P(BrowserTest, AnswerListingTheBundleInAnotherOrderKeepsVideo) {
  ASSERT_NO_FATAL_FAILURE(Connect("", [](std::string a) {
    auto edited = bundleReversed(a);
    EXPECT_NE(edited, a);
    return edited;
  }));
  EXPECT_TRUE(tr_->HasVideo());
  pageSend("term", true, bytesOf("ok"));
  EXPECT_EQ(incoming().Data, bytesOf("ok"));
}

TEST_P(BrowserTest, AnswerTaggingTheDataSectionKeepsVideo) {
  ASSERT_NO_FATAL_FAILURE(Connect("", [](std::string a) {
    a = bundleReversed(a);
    auto data = a.find("m=application");
    auto video = a.substr(0, data);
    for (const char* attr : {"ice-ufrag", "ice-pwd", "ice-options", "fingerprint", "setup", "candidate"}) {
      video = std::regex_replace(video, std::regex(std::string("a=") + attr + "[^\r]*\r\n"), "");
    }
    EXPECT_EQ(video.find("a=ice-ufrag"), std::string::npos);
    return video + a.substr(data);
  }));
  EXPECT_TRUE(tr_->HasVideo());
  pageSend("term", true, bytesOf("ok"));
  EXPECT_EQ(incoming().Data, bytesOf("ok"));
}

TEST_P(BrowserTest, ChannelOpenedByTheConsoleIsClosed) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(page_->Call("openChannel", Json::array({"extra"})));
  std::string state;
  for (int i = 0; i < 100 && state != "closed"; ++i) {
    std::this_thread::sleep_for(100ms);
    state = page_->Call("channelState", Json::array({"extra"}))->get<std::string>();
  }
  EXPECT_EQ(state, "closed");
  ASSERT_TRUE(tr_->Send("ctl", bytesOf("fine"), true));
  EXPECT_EQ(pageData(pageMessage("ctl")), bytesOf("fine"));
}

TEST_P(BrowserTest, ConsoleClosingItsEndFiresDone) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(page_->Call("close"));
  EXPECT_TRUE(closedWithin(*tr_->Done(), 45s));
}

// An idle console still answers ICE keep-alives, so its connection stays;
// once its packets stop (all UDP on loopback dropped: this test has a
// network namespace of its own), Done fires after the silent limit.
TEST_P(BrowserTest, SilentConsoleEndsTheConnectionButAnIdleOneDoesNot) {
  tr_ = GetParam().makeImpatient();
  ASSERT_NO_FATAL_FAILURE(Connect());
  const auto limit = GetParam().silentLimit;
  EXPECT_FALSE(closedWithin(*tr_->Done(), limit + 5s)) << "an idle console was taken for a silent one";

  if (!testing::RunLinux("iptables -w -A OUTPUT -o lo -p udp -j DROP")) {
    GTEST_SKIP() << "cannot drop packets here";
  }
  bool done = closedWithin(*tr_->Done(), limit + 15s);
  testing::RunLinux("iptables -w -D OUTPUT -o lo -p udp -j DROP");
  EXPECT_TRUE(done) << "a silent console was never given up";
}

TEST_P(BrowserTest, CloseFiresDoneAndLaterCallsReportErrors) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_FALSE(tr_->Done()->Closed());
  ASSERT_TRUE(tr_->Close());
  EXPECT_TRUE(closedWithin(*tr_->Done(), 5s));
  EXPECT_EQ(tr_->Send("ctl", bytesOf("x"), true).error().Text(), "no such channel");
  EXPECT_EQ(tr_->SendScreen(bytesOf("x")).error().Text(), "not started");
  EXPECT_EQ(tr_->SendVideo(base::Background(), Bytes{0, 0, 1, 0x65}, 0ns).error().Text(), "no video track");
  EXPECT_EQ(tr_->SetAnswer("v=0").error().Text(), "not started");
  EXPECT_EQ(tr_->AddCandidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host", "0", 0}).error().Text(),
            "not started");
  EXPECT_FALSE(tr_->HasVideo());
  EXPECT_EQ(tr_->Buffered(), 0u);
  EXPECT_EQ(dynamic_cast<session::BitrateTarget&>(*tr_).TargetBitrate(), 0);
  EXPECT_TRUE(tr_->Close());
  // The page sees the connection go.
  auto ev = page_->WaitEvent(
      [](const Json& e) { return e.value("t", "") == "close" && e.value("label", "") == "ctl"; }, 30s);
  EXPECT_TRUE(ev);
}

INSTANTIATE_TEST_SUITE_P(Backends, BrowserTest, ::testing::ValuesIn(testing::Backends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tovc::rtc
