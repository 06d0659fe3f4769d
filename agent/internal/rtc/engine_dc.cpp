// The engine on libdatachannel. Threads: the transport's callers and the
// stack's own threads, which run every callback; the callbacks reach only
// the PeerEvents record. libdatachannel reports errors by throwing: every
// call into it is caught here.
#include <mutex>
#include <rtc/rtc.hpp>
#include <variant>

#include "rtc/engine.h"
#include "rtc/events.h"
#include "rtc/libdatachannel.h"
#include "rtc/localaddr.h"
#include "rtc/peer.h"
#include "rtc/resendgate.h"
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
void deliver(PeerEvents& e, std::size_t channel, const ldc::message_variant& msg) {
  std::visit(
      [&](const auto& data) {
        e.Deliver(channel, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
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

// The stack's resender behind a gate: a packet resent a moment ago is not
// resent again for the console's next request.
class GatedResender final : public ldc::MediaHandler {
 public:
  void outgoing(ldc::message_vector& messages, const ldc::message_callback& send) override {
    inner_.outgoing(messages, send);
  }

  void incoming(ldc::message_vector& messages, const ldc::message_callback& send) override {
    inner_.incoming(messages, [this, &send](ldc::message_ptr packet) {
      if (!packet || packet->size() < sizeof(ldc::RtpHeader)) return;
      const auto seq = reinterpret_cast<const ldc::RtpHeader*>(packet->data())->seqNumber();
      if (gate_.Allow(seq, steadyNow())) send(std::move(packet));
    });
  }

 private:
  ldc::RtcpNackResponder inner_;
  ResendGate gate_;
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

class DcEngine final : public Engine {
 public:
  DcEngine(std::shared_ptr<PeerEvents> ev, std::shared_ptr<CertificateMaker> certs)
      : ev_(std::move(ev)), certs_(std::move(certs)) {}

  Status Prepare(const base::Ctx& ctx, std::uint32_t ssrc) override;
  Result<std::string> Open(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                           std::uint32_t ssrc) override;
  bool HasTrack() override { return video_ != nullptr; }
  Status Apply(const std::string& answer) override;
  Status AddRemote(const Negotiation::Remote& c) override;
  Status Send(std::size_t channel, std::span<const std::uint8_t> data, bool text) override;
  std::uint64_t Buffered(std::size_t channel) override;
  bool VideoReady() override { return video_->isOpen(); }
  Status SendVideo(const std::vector<base::Bytes>& packets) override;
  void Close() override;

 private:
  void watch(ldc::PeerConnection& pc);
  std::shared_ptr<ldc::Track> addVideo(std::uint32_t ssrc);
  void addChannels();

  const std::shared_ptr<PeerEvents> ev_;
  const std::shared_ptr<CertificateMaker> certs_;
  CertificatePtr cert_;  // none: the stack makes its own
  // Set by Open, kept until destruction.
  std::shared_ptr<ldc::PeerConnection> pc_;
  std::shared_ptr<ldc::Track> video_;
  std::vector<std::shared_ptr<ldc::DataChannel>> chans_;
  bool closed_ = false;
};

// The connection itself needs the servers, so it waits for Open: ahead of
// it only the stack's threads and the certificate.
Status DcEngine::Prepare(const base::Ctx& ctx, std::uint32_t) {
  if (certs_ && !cert_) {
    auto cert = certs_->Get(ctx);
    if (!cert && ctx->Done()) return Fail(cert.error());
    if (cert) cert_ = *cert;
  }
  try {
    ldc::Preload();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return {};
}

Result<std::string> DcEngine::Open(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                                   std::uint32_t ssrc) {
  if (auto st = Prepare(ctx, ssrc); !st) return Fail(st.error());
  ldc::Configuration cfg;
  if (cert_) {
    // PEM texts, not file names: the stack reads them from memory.
    cfg.certificatePemFile = cert_->certPEM;
    cfg.keyPemFile = cert_->keyPEM;
  }
  cfg.iceServers = iceServers(servers);
  cfg.maxMessageSize = maxMessageSize;
  cfg.disableAutoNegotiation = true;
  // Candidates are gathered once the offer and its mids are known.
  cfg.disableAutoGathering = true;
  // libjuice leaves loopback out unless bound to it, so a machine without
  // any other address binds there.
  if (!HasRoutableAddress()) cfg.bindAddress = "127.0.0.1";
  try {
    pc_ = std::make_shared<ldc::PeerConnection>(cfg);
    watch(*pc_);
    video_ = addVideo(ssrc);
    addChannels();
    pc_->setLocalDescription(ldc::Description::Type::Offer);
    auto local = pc_->localDescription();
    if (!local) return Fail("create offer: no offer");
    auto sent = ev_->neg.Offered(std::string(*local));
    if (!sent) return Fail(sent.error());
    pc_->gatherLocalCandidates();
    return sent;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

void DcEngine::watch(ldc::PeerConnection& pc) {
  std::weak_ptr<PeerEvents> ev = ev_;
  pc.onLocalCandidate([ev](ldc::Candidate c) {
    if (auto e = ev.lock()) e->Candidate(e->neg.Local(c.candidate(), c.mid()));
  });
  pc.onGatheringStateChange([ev](ldc::PeerConnection::GatheringState s) {
    auto e = ev.lock();
    if (e && s == ldc::PeerConnection::GatheringState::Complete) e->EndGathering();
  });
  pc.onStateChange([ev](ldc::PeerConnection::State s) {
    auto e = ev.lock();
    if (e && (s == ldc::PeerConnection::State::Failed || s == ldc::PeerConnection::State::Closed)) {
      e->done->Close();
    }
  });
  // The console opens no channels of its own; any it opens is closed.
  pc.onDataChannel([](std::shared_ptr<ldc::DataChannel> ch) {
    try {
      ch->close();
    } catch (const std::exception&) {
      // Already going.
    }
  });
}

// A track that cannot be made leaves the transport without video.
std::shared_ptr<ldc::Track> DcEngine::addVideo(std::uint32_t ssrc) {
  try {
    auto track = pc_->addTrack(videoDescription(ssrc));
    auto rtp = std::make_shared<ldc::RtpPacketizationConfig>(ssrc, streamID, videoPT, 90000);
    auto chain = std::make_shared<TransportCC>(ev_);
    chain->addToChain(std::make_shared<ldc::RtcpSrReporter>(rtp));
    // The responder keeps each packet as it left TransportCC and resends it
    // past the chain, so a resent packet keeps its transport-wide sequence
    // number (the stack's SRTP allows the repeated index).
    chain->addToChain(std::make_shared<GatedResender>());
    track->setMediaHandler(chain);
    return track;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The stack has no priorities for channels, so none is set.
void DcEngine::addChannels() {
  std::weak_ptr<PeerEvents> ev = ev_;
  for (std::size_t i = 0; i < channelCount; ++i) {
    const ChannelSpec& def = channelSpecs[i];
    ldc::DataChannelInit init;
    init.reliability.unordered = !def.ordered;
    if (def.unreliable) init.reliability.maxRetransmits = 0;
    auto ch = pc_->createDataChannel(def.label, init);
    ch->setBufferedAmountLowThreshold(channelLowMark);
    ch->onBufferedAmountLow([ev, i] {
      if (auto e = ev.lock()) e->Drained(i);
    });
    ch->onOpen([ev, i] {
      if (auto e = ev.lock()) e->Opened(i);
    });
    ch->onMessage([ev, i](ldc::message_variant msg) {
      if (auto e = ev.lock()) deliver(*e, i, msg);
    });
    chans_.push_back(std::move(ch));
  }
}

// Waits for callbacks in progress; none runs afterwards.
void DcEngine::Close() {
  if (closed_) return;
  closed_ = true;
  try {
    for (auto& c : chans_) c->close();
    if (pc_) pc_->close();
  } catch (const std::exception&) {
    // Closing is best effort; the callbacks go below in any case.
  }
  for (auto& c : chans_) c->resetCallbacks();
  if (video_) {
    video_->resetCallbacks();
    video_->setMediaHandler(nullptr);
  }
  if (pc_) pc_->resetCallbacks();
}

Status DcEngine::Apply(const std::string& answer) {
  try {
    pc_->setRemoteDescription(ldc::Description(answer, ldc::Description::Type::Answer));
    return {};
  } catch (const std::exception& e) {
    return Fail(std::string("invalid answer: ") + e.what());
  }
}

Status DcEngine::AddRemote(const Negotiation::Remote& c) {
  try {
    pc_->addRemoteCandidate(ldc::Candidate(c.text, c.mid));
    return {};
  } catch (const std::exception& e) {
    return Fail(std::string("candidate: ") + e.what());
  }
}

Status DcEngine::Send(std::size_t channel, std::span<const std::uint8_t> data, bool text) {
  auto& c = *chans_[channel];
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

std::uint64_t DcEngine::Buffered(std::size_t channel) {
  try {
    return chans_[channel]->bufferedAmount();
  } catch (const std::exception&) {
    return 0;  // a channel gone has nothing queued; its room is closed
  }
}

Status DcEngine::SendVideo(const std::vector<base::Bytes>& packets) {
  try {
    for (const auto& pkt : packets) video_->send(reinterpret_cast<const std::byte*>(pkt.data()), pkt.size());
  } catch (const std::exception& e) {
    return Fail(std::string("video send failed: ") + e.what());
  }
  return {};
}

}  // namespace

std::shared_ptr<session::Transport> NewLibDataChannel(std::shared_ptr<CertificateMaker> certs) {
  return std::make_shared<Peer>(
      [certs](std::shared_ptr<PeerEvents> ev) { return std::make_unique<DcEngine>(ev, certs); });
}

}  // namespace tovc::rtc
