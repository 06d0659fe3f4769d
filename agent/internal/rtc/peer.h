// The transport the session sees, the same on every stack: the life cycle
// (started once, closed once), the channels by label, the answer and the
// remote candidates through the negotiation, the video's packetiser, and
// the queues and signals the stack's events fill. The stack itself is an
// Engine beneath, made with the events it reports to.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "rtc/engine.h"
#include "rtc/events.h"
#include "rtc/h264pay.h"
#include "rtc/pacer.h"
#include "session/transport.h"

namespace tovc::rtc {

class Peer final : public session::Transport, public session::BitrateTarget, public session::BulkFlow {
 public:
  using MakeEngine = std::function<std::unique_ptr<Engine>(std::shared_ptr<PeerEvents>)>;
  explicit Peer(const MakeEngine& make) : engine_(make(ev_)) {}
  ~Peer() override { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  base::Status Prepare(const base::Ctx& ctx) override;
  base::Result<std::string> Start(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                                  session::OnCandidate onCandidate) override;
  base::Status SetAnswer(const std::string& sdp) override;
  base::Status AddCandidate(const session::Candidate& c) override;
  base::Status Send(std::string_view label, std::span<const std::uint8_t> data, bool text) override;
  base::Status SendScreen(std::span<const std::uint8_t> chunk) override;
  base::Status SendVideo(const base::Ctx& ctx, std::span<const std::uint8_t> au,
                         std::chrono::nanoseconds ts) override;
  std::uint64_t Buffered() override { return ChannelBuffered(channelSpecs[screenChannel].label); }
  std::uint64_t ChannelBuffered(std::string_view label) override;
  bool HasVideo() override;
  std::shared_ptr<session::Signal> KeyframeRequests() override { return ev_->keyReq; }
  std::shared_ptr<session::Signal> ScreenOpen() override { return ev_->open; }
  std::shared_ptr<base::Queue<session::ChannelMsg>> Incoming() override { return ev_->in; }
  std::shared_ptr<session::Signal> Done() override { return ev_->done; }
  base::Status Close() override;
  int TargetBitrate() override { return ev_->Target(); }
  base::Status WaitChannelRoom(const base::Ctx& ctx, std::string_view label) override;
  int BulkRate() override { return ev_->BulkRate(); }

 private:
  bool up();
  // Ends a failed Prepare or Start: the engine closed, Done signalled.
  void fail();
  // The channel with that label while the connection is up.
  std::optional<std::size_t> channel(std::string_view label);
  base::Status sendPaced(const base::Ctx& ctx, const std::vector<base::Bytes>& packets, double bps);

  const std::shared_ptr<PeerEvents> ev_ = std::make_shared<PeerEvents>();
  const std::unique_ptr<Engine> engine_;

  std::mutex lifeMu_;  // serialises Prepare, Start and Close
  std::mutex mu_;      // over the flags
  bool started_ = false, up_ = false, video_ = false, closed_ = false;

  // Used only by the one thread that sends video.
  std::optional<H264Payloader> pay_;
  VideoPacer pacer_;
  const std::uint32_t ssrc_ = std::random_device{}();
};

}  // namespace tovc::rtc
