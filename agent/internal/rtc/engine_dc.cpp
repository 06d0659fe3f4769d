// The transport on libdatachannel. Threads: callers (any thread) and the
// stack's own threads, which run every callback; the callbacks reach only
// the PeerEvents record. libdatachannel reports errors by throwing: every
// call into it is caught here.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <rtc/rtc.hpp>
#include <variant>

#include "rtc/events.h"
#include "rtc/h264pay.h"
#include "rtc/libdatachannel.h"
#include "rtc/localaddr.h"
#include "rtc/room.h"
#include "rtc/rtc.h"
#include "rtc/twcc.h"

namespace tovc::rtc {
namespace {

namespace ldc = ::rtc;
using base::Fail;
using base::Result;
using base::Status;

constexpr const char* streamID = "tov-connect";
constexpr const char* trackID = "screen";
constexpr const char* videoMid = "video0";

Nanos steadyNow() {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

// A message from a channel, as the stack hands it over.
void deliver(PeerEvents& e, const std::string& label, const ldc::message_variant& msg) {
  std::visit(
      [&](const auto& data) {
        e.Deliver(label, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                  std::holds_alternative<std::string>(msg));
      },
      msg);
}

// Puts the transport-wide sequence number into every outgoing RTP packet,
// remembers when each went out, hands the console's feedback on them to the
// estimator, and passes on its key-frame requests (the stack's own
// PliHandler misses a Full Intra Request).
class TransportCC final : public ldc::MediaHandler {
 public:
  explicit TransportCC(std::shared_ptr<PeerEvents> events) : events_(std::move(events)) {}

  void outgoing(ldc::message_vector& messages, const ldc::message_callback&) override {
    auto now = steadyNow();
    std::lock_guard lock(mu_);
    for (auto& m : messages) {
      if (!m || m->type == ldc::Message::Control) continue;
      std::span bytes(reinterpret_cast<std::uint8_t*>(m->data()), m->size());
      if (StampTransportSeq(bytes, twccExtID, next_)) history_.Sent(next_++, now, m->size());
    }
  }

  void incoming(ldc::message_vector& messages, const ldc::message_callback&) override {
    std::vector<std::vector<PacketFeedback>> reports;
    bool keyFrame = false;
    {
      std::lock_guard lock(mu_);
      for (const auto& m : messages) {
        if (!m || m->type != ldc::Message::Control) continue;
        std::span bytes(reinterpret_cast<const std::uint8_t*>(m->data()), m->size());
        keyFrame = keyFrame || AsksForKeyFrame(bytes);
        ForEachTransportFeedback(
            bytes, [&](const std::vector<ReportedPacket>& r) { reports.push_back(history_.Feedback(r)); });
      }
    }
    if (keyFrame) events_->keyReq->TryPush({});
    for (const auto& r : reports) events_->Feedback(r);
  }

 private:
  const std::shared_ptr<PeerEvents> events_;
  std::mutex mu_;  // over next_ and history_
  std::uint16_t next_ = 1;
  SendHistory history_;
};

std::vector<ldc::IceServer> iceServers(const std::vector<session::ICEServer>& servers) {
  std::vector<ldc::IceServer> out;
  for (const auto& s : servers) {
    for (const auto& url : s.URLs) {
      try {
        ldc::IceServer server(url);
        if (server.type == ldc::IceServer::Type::Turn) {
          server.username = s.Username;
          server.password = s.Credential;
        }
        out.push_back(std::move(server));
      } catch (const std::exception&) {
        // Schemes the stack cannot use are left out, as webrtcbin does.
      }
    }
  }
  return out;
}

ldc::Description::Video videoDescription(std::uint32_t ssrc) {
  ldc::Description::Video video(videoMid, ldc::Description::Direction::SendOnly);
  ldc::Description::Media::RtpMap codec(std::to_string(videoPT) + " H264/90000");
  for (const char* fb : {"nack", "nack pli", "transport-cc"}) codec.addFeedback(fb);
  codec.fmtps.emplace_back(h264Fmtp);
  video.addRtpMap(std::move(codec));
  video.addExtMap(ldc::Description::Entry::ExtMap(twccExtID, twccURI));
  video.addExtMap(ldc::Description::Entry::ExtMap(playoutDelayExtID, playoutDelayURI));
  video.addSSRC(ssrc, streamID, streamID, trackID);
  return video;
}

class Transport final : public session::Transport, public session::BitrateTarget, public session::BulkFlow {
 public:
  ~Transport() override { Close(); }

  Result<std::string> Start(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                            session::OnCandidate onCandidate) override;
  Status SetAnswer(const std::string& sdp) override;
  Status AddCandidate(const session::Candidate& c) override;
  Status Send(std::string_view label, std::span<const std::uint8_t> data, bool text) override;
  Status SendScreen(std::span<const std::uint8_t> chunk) override;
  Status SendVideo(std::span<const std::uint8_t> au, std::chrono::nanoseconds ts) override;
  std::uint64_t Buffered() override;
  std::uint64_t ChannelBuffered(std::string_view label) override;
  bool HasVideo() override;
  std::shared_ptr<session::Signal> KeyframeRequests() override { return ev_->keyReq; }
  std::shared_ptr<session::Signal> ScreenOpen() override { return ev_->open; }
  std::shared_ptr<base::Queue<session::ChannelMsg>> Incoming() override { return ev_->in; }
  std::shared_ptr<session::Signal> Done() override { return ev_->done; }
  Status Close() override;
  int TargetBitrate() override;
  Status WaitChannelRoom(const base::Ctx& ctx, std::string_view label) override;
  int BulkRate() override;

 private:
  // A data channel and the room its senders wait for (the stack has no
  // priorities for channels, so none is set).
  struct Chan {
    std::shared_ptr<ldc::DataChannel> ch;
    std::shared_ptr<ChannelRoom> room = std::make_shared<ChannelRoom>();
  };
  struct Peer {
    std::shared_ptr<ldc::PeerConnection> pc;
    std::shared_ptr<ldc::Track> video;
    std::map<std::string, Chan, std::less<>> chans;
  };

  Result<std::string> build(Peer& p, const std::vector<session::ICEServer>& servers);
  std::shared_ptr<ldc::Track> addVideo(ldc::PeerConnection& pc);
  void addChannels(Peer& p);
  void teardown(Peer& p);
  std::optional<Chan> channel(std::string_view label);
  static Status sendOn(ldc::DataChannel& c, std::span<const std::uint8_t> data, bool text);
  static Status addRemote(ldc::PeerConnection& pc, const std::vector<Negotiation::Remote>& cands);

  const std::shared_ptr<PeerEvents> ev_ = std::make_shared<PeerEvents>();

  std::mutex lifeMu_;  // serialises Start and Close
  std::mutex mu_;      // over everything below but the sender's state
  std::optional<Peer> peer_;
  std::shared_ptr<ldc::DataChannel> screen_;
  std::shared_ptr<ldc::Track> track_;  // peer_->video while video is on
  bool started_ = false, closed_ = false;

  // Used only by the one thread that sends video.
  std::optional<H264Payloader> pay_;
  const std::uint32_t ssrc_ = std::random_device{}();
};

// --- Start and Close -----------------------------------------------------

Result<std::string> Transport::Start(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                                     session::OnCandidate onCandidate) {
  std::lock_guard life(lifeMu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("closed");
    if (started_) return Fail("already started");
    started_ = true;
  }
  ev_->SetOnCandidate(std::move(onCandidate));
  Peer p;
  // The stack waits for its certificate inside the offer and can't be
  // interrupted there; a session ended meanwhile gets no transport.
  auto offer = ctx->Done() ? Result<std::string>(Fail(*ctx->Err())) : build(p, servers);
  if (offer && ctx->Done()) offer = Fail(*ctx->Err());
  if (!offer) {
    teardown(p);
    ev_->done->Close();
    return offer;
  }
  std::lock_guard lock(mu_);
  screen_ = p.chans.at("screen").ch;
  track_ = p.video;
  peer_ = std::move(p);
  return offer;
}

Result<std::string> Transport::build(Peer& p, const std::vector<session::ICEServer>& servers) {
  ldc::Configuration cfg;
  cfg.iceServers = iceServers(servers);
  cfg.maxMessageSize = maxMessageSize;
  cfg.disableAutoNegotiation = true;
  // Candidates are gathered once the offer and its mids are known.
  cfg.disableAutoGathering = true;
  // libjuice leaves loopback out unless bound to it, so a machine without
  // any other address binds there.
  if (!HasRoutableAddress()) cfg.bindAddress = "127.0.0.1";
  try {
    p.pc = std::make_shared<ldc::PeerConnection>(cfg);
    std::weak_ptr<PeerEvents> ev = ev_;
    p.pc->onLocalCandidate([ev](ldc::Candidate c) {
      if (auto e = ev.lock()) e->Candidate(e->neg.Local(c.candidate(), c.mid()));
    });
    p.pc->onGatheringStateChange([ev](ldc::PeerConnection::GatheringState s) {
      auto e = ev.lock();
      if (e && s == ldc::PeerConnection::GatheringState::Complete) e->EndGathering();
    });
    p.pc->onStateChange([ev](ldc::PeerConnection::State s) {
      auto e = ev.lock();
      if (e && (s == ldc::PeerConnection::State::Failed || s == ldc::PeerConnection::State::Closed)) {
        e->done->Close();
      }
    });
    // The console opens no channels of its own; any it opens is closed.
    p.pc->onDataChannel([](std::shared_ptr<ldc::DataChannel> ch) {
      try {
        ch->close();
      } catch (const std::exception&) {
        // Already going.
      }
    });
    p.video = addVideo(*p.pc);
    addChannels(p);
    p.pc->setLocalDescription(ldc::Description::Type::Offer);
    auto local = p.pc->localDescription();
    if (!local) return Fail("create offer: no offer");
    std::string text(*local);
    auto sent = ev_->neg.Offered(text);
    if (!sent) return Fail(sent.error());
    ev_->StartEstimate();
    p.pc->gatherLocalCandidates();
    return sent;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// A track that cannot be made leaves the transport without video.
std::shared_ptr<ldc::Track> Transport::addVideo(ldc::PeerConnection& pc) {
  try {
    auto track = pc.addTrack(videoDescription(ssrc_));
    auto rtp = std::make_shared<ldc::RtpPacketizationConfig>(ssrc_, streamID, videoPT, 90000);
    auto chain = std::make_shared<TransportCC>(ev_);
    chain->addToChain(std::make_shared<ldc::RtcpSrReporter>(rtp));
    // The responder keeps each packet as it left TransportCC and resends it
    // past the chain, so a resent packet keeps its transport-wide sequence
    // number (the stack's SRTP allows the repeated index).
    chain->addToChain(std::make_shared<ldc::RtcpNackResponder>());
    track->setMediaHandler(chain);
    return track;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void Transport::addChannels(Peer& p) {
  for (const ChannelSpec& def : channelSpecs) {
    ldc::DataChannelInit init;
    init.reliability.unordered = !def.ordered;
    if (def.unreliable) init.reliability.maxRetransmits = 0;
    auto ch = p.pc->createDataChannel(def.label, init);
    Chan c{ch};
    ch->setBufferedAmountLowThreshold(channelLowMark);
    ch->onBufferedAmountLow([room = std::weak_ptr<ChannelRoom>(c.room)] {
      if (auto r = room.lock()) r->Wake();
    });
    std::weak_ptr<PeerEvents> ev = ev_;
    if (std::string_view(def.label) == "screen") {
      ch->onOpen([ev] {
        if (auto e = ev.lock()) e->open->Close();
      });
    } else {
      ch->onMessage([ev, label = std::string(def.label)](ldc::message_variant msg) {
        if (auto e = ev.lock()) deliver(*e, label, msg);
      });
    }
    p.chans.emplace(def.label, std::move(c));
  }
}

Status Transport::Close() {
  std::lock_guard life(lifeMu_);
  std::optional<Peer> p;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    p = std::move(peer_);
    peer_.reset();
    screen_.reset();
    track_.reset();
  }
  ev_->StopEstimate();
  if (p) teardown(*p);
  ev_->done->Close();
  return {};
}

// Tells the console the channels are gone, closes the connection and waits
// for callbacks in progress; none runs afterwards.
void Transport::teardown(Peer& p) {
  for (auto& [label, c] : p.chans) c.room->Close();
  try {
    for (auto& [label, c] : p.chans) c.ch->close();
    if (p.pc) p.pc->close();
  } catch (const std::exception&) {
    // Closing is best effort; the pointers go below in any case.
  }
  for (auto& [label, c] : p.chans) c.ch->resetCallbacks();
  if (p.video) {
    p.video->resetCallbacks();
    p.video->setMediaHandler(nullptr);
  }
  if (p.pc) p.pc->resetCallbacks();
  p = Peer{};
}

// --- operations ----------------------------------------------------------

Status Transport::SetAnswer(const std::string& sdp) {
  std::shared_ptr<ldc::PeerConnection> pc;
  {
    std::lock_guard lock(mu_);
    if (!peer_) return Fail(errNotStarted);
    pc = peer_->pc;
  }
  auto answer = ev_->neg.Prepare(sdp);
  if (!answer) return Fail(answer.error());
  try {
    pc->setRemoteDescription(ldc::Description(answer->sdp, ldc::Description::Type::Answer));
  } catch (const std::exception& e) {
    return Fail(std::string("invalid answer: ") + e.what());
  }
  if (!answer->video) {
    std::lock_guard lock(mu_);
    track_.reset();
  }
  return addRemote(*pc, ev_->neg.Answered());
}

Status Transport::AddCandidate(const session::Candidate& c) {
  std::shared_ptr<ldc::PeerConnection> pc;
  {
    std::lock_guard lock(mu_);
    if (!peer_) return Fail(errNotStarted);
    pc = peer_->pc;
  }
  auto remote = ev_->neg.Gate(c);
  if (!remote) return Fail(remote.error());
  if (!*remote) return {};
  return addRemote(*pc, {**remote});
}

Status Transport::addRemote(ldc::PeerConnection& pc, const std::vector<Negotiation::Remote>& cands) {
  for (const auto& c : cands) {
    try {
      pc.addRemoteCandidate(ldc::Candidate(c.text, c.mid));
    } catch (const std::exception& e) {
      return Fail(std::string("candidate: ") + e.what());
    }
  }
  return {};
}

std::optional<Transport::Chan> Transport::channel(std::string_view label) {
  std::lock_guard lock(mu_);
  if (!peer_) return std::nullopt;
  auto it = peer_->chans.find(label);
  if (it == peer_->chans.end()) return std::nullopt;
  return it->second;
}

Status Transport::sendOn(ldc::DataChannel& c, std::span<const std::uint8_t> data, bool text) {
  try {
    if (text) {
      c.send(std::string(data.begin(), data.end()));
    } else {
      c.send(reinterpret_cast<const std::byte*>(data.data()), data.size());
    }
    return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Status Transport::Send(std::string_view label, std::span<const std::uint8_t> data, bool text) {
  auto c = channel(label);
  if (!c) return Fail(errNoSuchChannel);
  return sendOn(*c->ch, data, text);
}

Status Transport::SendScreen(std::span<const std::uint8_t> chunk) {
  std::shared_ptr<ldc::DataChannel> c;
  {
    std::lock_guard lock(mu_);
    c = screen_;
  }
  if (!c) return Fail(errNotStarted);
  return sendOn(*c, chunk, false);
}

Status Transport::SendVideo(std::span<const std::uint8_t> au, std::chrono::nanoseconds ts) {
  std::shared_ptr<ldc::Track> track;
  {
    std::lock_guard lock(mu_);
    track = track_;
  }
  if (!track) return Fail(errNoVideoTrack);
  if (!pay_) pay_.emplace(videoPT, ssrc_, twccExtID, playoutDelayExtID);
  auto packets = pay_->Packetize(au, ts);
  // Until the connection is up the packets go nowhere, as with webrtcbin.
  if (!track->isOpen()) return {};
  std::size_t bytes = 0;
  for (const auto& pkt : packets) bytes += pkt.size();
  ev_->VideoSent(bytes);
  try {
    for (const auto& pkt : packets) track->send(reinterpret_cast<const std::byte*>(pkt.data()), pkt.size());
  } catch (const std::exception& e) {
    return Fail(std::string("video send failed: ") + e.what());
  }
  return {};
}

std::uint64_t Transport::ChannelBuffered(std::string_view label) {
  auto c = channel(label);
  if (!c) return 0;
  try {
    return c->ch->bufferedAmount();
  } catch (const std::exception&) {
    return 0;
  }
}

std::uint64_t Transport::Buffered() { return ChannelBuffered("screen"); }

bool Transport::HasVideo() {
  std::lock_guard lock(mu_);
  return track_ != nullptr;
}

int Transport::TargetBitrate() { return ev_->Target(); }

Status Transport::WaitChannelRoom(const base::Ctx& ctx, std::string_view label) {
  auto c = channel(label);
  if (!c) return Fail(errNoSuchChannel);
  return c->room->Wait(ctx, channelLowMark, [ch = c->ch]() -> std::uint64_t {
    try {
      return ch->bufferedAmount();
    } catch (const std::exception&) {
      return 0;  // a channel gone has nothing queued; its room is closed
    }
  });
}

int Transport::BulkRate() { return ev_->BulkRate(); }

}  // namespace

std::shared_ptr<session::Transport> NewLibDataChannel() { return std::make_shared<Transport>(); }

}  // namespace tovc::rtc
