// The running session: peers and their signalling, the broker's messages,
// the customer's actions, peer loss and the ways the session ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/tempdir_test.h"
#include "crypto/crypto.h"
#include "session/fakes_test.h"
#include "session/os_test.h"

namespace tovc::session::testing {
namespace {

// Builds a candidate with sdpMid "0" and line index 0, which is sent as
// {"candidate","sdpMid","sdpMLineIndex"}.
Candidate cand(const std::string& text) { return Candidate{text, "0", 0}; }

// Text-flagged control-style message: its body is the JSON dump of m.
ChannelMsg on(const std::string& label, const Json& m) {
  std::string s = base::Dump(m);
  return ChannelMsg{label, base::Bytes(s.begin(), s.end()), true};
}

ChannelMsg ctl(const Json& m) { return on("ctl", m); }

// File pieces travel on "file" as binary, not text.
ChannelMsg piece(const std::string& data) {
  return ChannelMsg{"file", base::Bytes(data.begin(), data.end()), false};
}

// Hex SHA-256, in the form the "end" message of a transfer carries.
std::string sha256(const std::string& data) { return crypto::Hex(crypto::Sha256Of(data)); }

// A files folder of its own, removed at the end.
struct filesDir {
  base::testing::TempDir tmp{"tovc-stream-"};
  // Declared after tmp, so it binds to an already constructed directory; reordering the members
  // would leave it dangling.
  const std::filesystem::path& path = tmp.path();
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path))
      out.push_back(e.path().filename().string());
    // Sorted so that comparisons do not depend on the order the directory is read in.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The first message of type `t` the handler sent on `label`, waiting for it.
Json sentFor(recordingTransport& tr, const std::string& label, const std::string& t) {
  Json found;
  // Polls up to 2000 times at 5 ms, about 10 s, and gives back a null Json if the message never
  // comes.
  for (int i = 0; i < 2000 && found.is_null(); ++i) {
    for (const auto& j : tr.sentOn(label)) {
      if (j.is_object() && j.value("t", "") == t) {
        found = j;
        break;
      }
    }
    if (found.is_null()) std::this_thread::sleep_for(5ms);
  }
  return found;
}

// Every "out" text of the command window so far.
std::string termOutput(recordingTransport& tr) {
  std::string out;
  for (const auto& j : tr.sentOn("term")) {
    // Joins every "out" chunk in order, so output split across messages can be searched as a
    // whole.
    if (j.is_object() && j.value("t", "") == "out") out += j.value("data", "");
  }
  return out;
}

TEST(Stream, CandidatesGatheredBeforeTheOfferFollowItInOrder) {
  harness h;
  // Gathered inside Start, before the offer is queued, so they wait in the gate's pending list and
  // must reach the broker after rtc.offer.
  h.peers.setup = [](recordingTransport& t) { t.preOffer = {cand("candidate:1"), cand("candidate:2")}; };
  h.joinAndConsent();
  auto tr = h.startPeer();
  ASSERT_TRUE(tr);
  auto c1 = h.agent->Expect("rtc.candidate");
  auto c2 = h.agent->Expect("rtc.candidate");
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ((*c1)["candidate"], Json({{"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}));
  EXPECT_EQ((*c2)["candidate"]["candidate"], "candidate:2");
  tr->gather(cand("candidate:3"));
  // An empty candidate, the end of gathering, is sent as a null candidate.
  tr->gather(std::nullopt);
  auto c3 = h.agent->Expect("rtc.candidate");
  auto end = h.agent->Expect("rtc.candidate");
  ASSERT_TRUE(c3 && end);
  EXPECT_EQ((*c3)["candidate"]["candidate"], "candidate:3");
  EXPECT_TRUE((*end)["candidate"].is_null());
}

TEST(Stream, SignallingRelay) {
  harness h;
  h.joinAndConsent();
  // An answer before any peer is ignored.
  ASSERT_TRUE(h.agent->Send({{"t", "rtc.answer"}, {"sdp", "early"}}).has_value());
  Json servers = Json::array({{{"urls", {"stun:127.0.0.1:3478"}}}});
  // The first "ice" with no peer starts one, and Start receives these servers.
  ASSERT_TRUE(h.agent->Send({{"t", "ice"}, {"iceServers", servers}}).has_value());
  auto offer = h.agent->Expect("rtc.offer");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ((*offer)["sdp"], "offer-sdp");
  auto tr = h.peers.at(0);
  ASSERT_EQ(tr->servers.size(), 1u);
  EXPECT_EQ(tr->servers[0].URLs[0], "stun:127.0.0.1:3478");

  ASSERT_TRUE(h.agent->Send({{"t", "ice"}, {"iceServers", Json::array()}}).has_value());  // no new peer
  ASSERT_TRUE(h.agent->Send({{"t", "rtc.answer"}, {"sdp", "answer-sdp"}}).has_value());
  // A null candidate, an empty candidate string and a non-string candidate are all dropped, so
  // only "candidate:9" reaches AddCandidate.
  ASSERT_TRUE(h.agent->Send({{"t", "rtc.candidate"}, {"candidate", nullptr}}).has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "rtc.candidate"}, {"candidate", {{"candidate", ""}}}}).has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "rtc.candidate"}, {"candidate", {{"candidate", 5}}}}).has_value());
  ASSERT_TRUE(
      h.agent->Send({{"t", "rtc.candidate"}, {"candidate", {{"candidate", "candidate:9"}}}}).has_value());
  // Broker messages are handled on the loop's thread, so the test waits for the last one; the
  // answer sent earlier is seen by then.
  ASSERT_TRUE(eventually([&] { return !tr->remoteSeen().empty(); }));
  EXPECT_EQ(tr->answersSeen(), (std::vector<std::string>{"answer-sdp"}));
  EXPECT_EQ(tr->remoteSeen(), (std::vector<std::string>{"candidate:9"}));
  EXPECT_EQ(h.peers.count(), 1u);
}

TEST(Stream, RecordingScreenshotAndChannels) {
  harness h;
  h.joinAndConsent();
  auto tr = h.startPeer();
  // Each rec.state reaches Recording, but only "on" posts the recording status.
  ASSERT_TRUE(h.agent->Send({{"t", "rec.state"}, {"on", true}}).has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "rec.state"}, {"on", false}}).has_value());
  ASSERT_TRUE(h.agent->Send({{"t", "shot.taken"}}).has_value());
  // A message on the peer reaches the control handler, which answers on ctl.
  tr->incoming->TryPush(ctl({{"t", "hello"}, {"features", Json::array()}}));
  ASSERT_TRUE(eventually([&] { return !tr->sentOn("ctl").empty(); }));
  Json info = tr->sentOn("ctl")[0];
  EXPECT_EQ(info["t"], "info");
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["version"], "0.4.0-test");
  EXPECT_EQ(info["elevated"], false);
  ASSERT_TRUE(eventually([&] { return h.ui->get(h.ui->activities).size() == 1; }));
  EXPECT_EQ(h.ui->get(h.ui->recordings), (std::vector<std::string>{"on", "off"}));
  EXPECT_TRUE(h.ui->saw(h.ui->statuses, "This session is being recorded."));
  EXPECT_EQ(h.ui->get(h.ui->activities)[0],
            "Your technician saved a screenshot of your screen for your job record.");
}

TEST(Stream, CustomerCancelSendsOneSessionEnd) {
  harness h;
  h.joinAndConsent();
  auto tr = h.startPeer();
  // Cancelling ends the loop's Pop while the broker link is still sound, so endedByCustomer sends
  // the single session.end.
  h.cancel();
  std::vector<Json> before;
  auto end = h.agent->ReadUntil("session.end", &before);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["reason"], "ended_by_customer");
  h.expectBye();  // nothing else, and no second session.end, before the close
  EXPECT_TRUE(h.finish().has_value());
  // Teardown in stream runs closePeer, which closes the transport.
  EXPECT_TRUE(tr->closed);
  EXPECT_TRUE(h.ui->saw(h.ui->statuses, "Session ended."));
}

// The customer ending the session while the first offer is being made ends
// it at once, as any other time.
TEST(Stream, CustomerCancelDuringTheFirstOffer) {
  harness h;
  // The slow offer holds Start, so the cancel lands while startPeer is still running.
  h.peers.setup = [](recordingTransport& t) { t.slowOffer = true; };
  h.joinAndConsent();
  ASSERT_TRUE(h.agent->Send({{"t", "ice"}, {"iceServers", Json::array()}}).has_value());
  ASSERT_TRUE(eventually([&] { return h.peers.count() == 1; }));
  // Waits until Start has begun, which guarantees the cancel falls inside the offer.
  ASSERT_TRUE(h.peers.at(0)->startBegun.Pop(h.ctx, base::Clock::now() + 5s).has_value());
  h.cancel();
  // The start's error is replaced by endedByCustomer, because the context is done and the broker
  // link has no error.
  auto end = h.agent->Expect("session.end");
  ASSERT_TRUE(end.has_value()) << end.error().Text();
  EXPECT_EQ((*end)["reason"], "ended_by_customer");
  h.expectBye();
  EXPECT_TRUE(h.finish().has_value());
  EXPECT_TRUE(h.ui->saw(h.ui->statuses, "Session ended."));
}

TEST(Stream, BrokerEndSendsNothingBack) {
  harness h;
  h.joinAndConsent();
  h.startPeer();
  // The broker's own session.end ends the loop without a reply, and the status wording comes from
  // endReason.
  ASSERT_TRUE(h.agent->Send({{"t", "session.end"}, {"reason", "time_limit"}}).has_value());
  h.expectBye();
  EXPECT_TRUE(h.finish().has_value());
  EXPECT_TRUE(h.ui->saw(h.ui->statuses, "Session ended: it reached its time limit."));
}

TEST(Stream, PeerLossAndReconnection) {
  const std::string dropped =
      "The connection to your technician dropped. Nothing is being shared while they reconnect\u2026";
  {
    SCOPED_TRACE("rtc.reset in time keeps the session");
    harness h;
    // Timeouts.reconnect bounds how long the loop waits for a new peer after a drop.
    h.t.reconnect = 400ms;
    h.joinAndConsent();
    auto first = h.startPeer();
    // The transport's done queue closes, so its task posts peerDropped with this peer's
    // generation; the loop closes it and starts the reconnect deadline.
    first->drop();
    ASSERT_TRUE(eventually([&] { return h.ui->saw(h.ui->statuses, dropped); }));
    EXPECT_TRUE(first->closed);
    // rtc.reset clears the deadline and starts the second peer.
    ASSERT_TRUE(h.agent->Send({{"t", "rtc.reset"}}).has_value());
    ASSERT_TRUE(h.agent->Expect("rtc.offer").has_value());
    std::this_thread::sleep_for(600ms);  // past the timer: it was cancelled
    ASSERT_TRUE(h.agent->Send({{"t", "session.end"}, {"reason", "ended_by_tech"}}).has_value());
    h.expectBye();
    EXPECT_TRUE(h.finish().has_value());
    // The dropped peer plus the one started by rtc.reset.
    EXPECT_EQ(h.peers.count(), 2u);
  }
  {
    SCOPED_TRACE("no new peer in time");
    harness h;
    h.t.reconnect = 200ms;
    h.joinAndConsent();
    // With no rtc.reset, the loop's Pop times out at the deadline, sends "peer_failed" and fails
    // the session.
    h.startPeer()->drop();
    auto end = h.agent->Expect("session.end");
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ((*end)["reason"], "peer_failed");
    h.expectBye();
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "the connection to your technician failed");
    EXPECT_TRUE(h.ui->saw(h.ui->statuses, "Your technician didn't reconnect. Session ended."));
  }
}

TEST(Stream, SessionEndingErrors) {
  {
    SCOPED_TRACE("broker connection lost");
    harness h;
    h.joinAndConsent();
    // Closing the broker link closes the inbox; the forwarder posts inboxClosed, and the loop
    // wraps its error.
    h.agent->Close();
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with("connection to Tovrin lost: ")) << r.error().Text();
  }
  {
    SCOPED_TRACE("peer cannot start");
    harness h;
    h.peers.setup = [](recordingTransport& t) { t.failStart = true; };
    h.joinAndConsent();
    // An "ice" message without servers still starts a peer; Start's failure is returned from
    // onMessage and ends the session with its text.
    ASSERT_TRUE(h.agent->Send({{"t", "ice"}}).has_value());
    h.expectBye();
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "start failed");
  }
  {
    SCOPED_TRACE("answer rejected");
    harness h;
    h.peers.setup = [](recordingTransport& t) { t.rejectAnswer = true; };
    h.joinAndConsent();
    h.startPeer();
    // A rejected SetAnswer ends the session with the transport's error.
    ASSERT_TRUE(h.agent->Send({{"t", "rtc.answer"}, {"sdp", "bad"}}).has_value());
    h.expectBye();
    auto r = h.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "answer rejected");
  }
}

TEST(Stream, CustomerChatPauseAndFileOffer) {
  harness h;
  brokertest::GrantSpec g;
  // The grant lacks "files", so the file offer below is ignored even though a FilesDir is set.
  g.Perms = {"view", "chat"};
  h.cfg.FilesDir = ::testing::TempDir();
  h.joinAndConsent(g);
  auto tr = h.startPeer();
  // The UIEvent fields are chat text, file to send and pause direction (above zero pauses, below
  // zero resumes).
  h.ui->events->TryPush(UIEvent{"hello from the customer", "", 0});
  h.ui->events->TryPush(UIEvent{"", "/etc/hostname", 0});  // no "files": nothing happens
  h.ui->events->TryPush(UIEvent{"", "", 1});
  // paused.exchange returns the old value, and since it equals the wanted one, the event returns
  // before any audit or status.
  h.ui->events->TryPush(UIEvent{"", "", 1});  // already paused: nothing
  h.ui->events->TryPush(UIEvent{"", "", -1});
  // Only two audits arrive, because the repeated pause was dropped.
  auto a1 = h.agent->Expect("agent.audit");
  auto a2 = h.agent->Expect("agent.audit");
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ((*a1)["event"], "share_paused");
  EXPECT_EQ((*a1)["detail"], Json::object());
  EXPECT_EQ((*a2)["event"], "share_resumed");
  ASSERT_TRUE(eventually([&] { return h.ui->get(h.ui->pauses).size() == 2; }));
  EXPECT_EQ(h.ui->get(h.ui->pauses), (std::vector<std::string>{"paused", "running"}));
  EXPECT_TRUE(h.ui->saw(h.ui->statuses,
                        "Sharing is paused. Your technician can't see or control your screen until you press "
                        "Resume."));
  EXPECT_TRUE(
      h.ui->saw(h.ui->statuses,
                "Your screen is being shared with Sam Taylor from Tovrin. Close this window to end the "
                "session."));
  auto chats = tr->sentOn("ctl");
  ASSERT_EQ(chats.size(), 1u);
  // Customer chat reaches the peer as one {"t":"chat"} message on ctl.
  EXPECT_EQ(chats[0], Json({{"t", "chat"}, {"text", "hello from the customer"}}));
  EXPECT_TRUE(tr->sentOn("file").empty());
}

TEST(Stream, AShellThatDoesNotReadBlocksNoChannelAndEndsWithTheSession) {
  harness h;
  filesDir dir;
  h.cfg.FilesDir = dir.path.string();
  h.cfg.Shell = testShell();
  brokertest::GrantSpec g;
  g.Perms = {"view", "files", "terminal"};
  h.joinAndConsent(g);
  auto tr = h.startPeer();
  // The grant holds "terminal", but the command window is used only after this request is answered
  // with allow.
  ASSERT_TRUE(h.agent->Send({{"t", "perm.request"}, {"perm", "terminal"}}).has_value());
  auto answer = h.agent->Expect("perm.answer");
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ((*answer)["allow"], true);

  tr->incoming->TryPush(on("term", {{"t", "open"}}));
  tr->incoming->TryPush(on("term", {{"t", "in"}, {"data", sleepCommand()}}));
  std::int64_t sleeper = 0;
  // A new process can take seconds to start under Wine.
  ASSERT_TRUE(eventually([&] { return (sleeper = pidIn(termOutput(*tr))) != 0; }, 20s)) << termOutput(*tr);
  // More than the shell's input holds, while it doesn't read.
  for (int i = 0; i < 40; ++i)
    tr->incoming->TryPush(on("term", {{"t", "in"}, {"data", std::string(8192, 'x')}}));
  std::string content(100000, 'f');
  tr->incoming->TryPush(
      on("file", {{"t", "put"}, {"id", "f1"}, {"name", "report.txt"}, {"size", content.size()}}));
  // 100,000 bytes go as six 16,384-byte pieces and a final 1,696-byte one.
  for (std::size_t i = 0; i < content.size(); i += 16384)
    tr->incoming->TryPush(piece(content.substr(i, 16384)));
  tr->incoming->TryPush(on("file", {{"t", "end"}, {"id", "f1"}, {"sha256", sha256(content)}}));
  EXPECT_EQ(sentFor(*tr, "file", "saved")["name"], "report.txt");
  std::ifstream stored(dir.path / "report.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), content);

  h.cancel();
  // Runs finish on another thread so that a hang fails the test after 30 s instead of blocking it.
  auto ended = std::async(std::launch::async, [&] { return h.finish(); });
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "the session didn't end";
  EXPECT_TRUE(ended.get().has_value());
  // The command started in the shell is gone once the session has ended.
  EXPECT_TRUE(treeGone(sleeper));
}

TEST(Stream, ANewPeerEndsTheFileTransferOfTheOldOne) {
  harness h;
  filesDir dir;
  h.cfg.FilesDir = dir.path.string();
  brokertest::GrantSpec g;
  g.Perms = {"view", "files"};
  h.joinAndConsent(g);
  auto first = h.startPeer();
  // The put declares 1000 bytes but only 100 arrive, leaving a partial file on disk.
  first->incoming->TryPush(on("file", {{"t", "put"}, {"id", "f1"}, {"name", "a.txt"}, {"size", 1000}}));
  first->incoming->TryPush(piece(std::string(100, 'a')));
  ASSERT_TRUE(eventually([&] { return dir.names().size() == 1; }));
  // The old peer's "end" never comes.
  ASSERT_TRUE(h.agent->Send({{"t", "rtc.reset"}}).has_value());
  ASSERT_TRUE(h.agent->Expect("rtc.offer").has_value());
  auto second = h.peers.at(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return dir.names().empty(); }));  // no partial file left
  std::string content = "the second file";
  second->incoming->TryPush(
      on("file", {{"t", "put"}, {"id", "f2"}, {"name", "b.txt"}, {"size", content.size()}}));
  second->incoming->TryPush(piece(content));
  second->incoming->TryPush(on("file", {{"t", "end"}, {"id", "f2"}, {"sha256", sha256(content)}}));
  EXPECT_EQ(sentFor(*second, "file", "saved")["name"], "b.txt");
  // The new peer's file channel carries only its "saved" message, with no error from the old
  // transfer.
  EXPECT_TRUE(second->sentOn("file").size() == 1u) << "no error for the new transfer";
  EXPECT_EQ(dir.names(), std::vector<std::string>{"b.txt"});
}

}  // namespace
}  // namespace tovc::session::testing
