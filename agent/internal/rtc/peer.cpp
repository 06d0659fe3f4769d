/*
 * Peer joins the engine, the event hub `ev_` with its negotiation, the payloader and the pacer.
 * lifeMu_ serialises Prepare, Start and Close, while mu_ guards the closed_, started_, up_ and
 * video_ flags. Start may succeed once; SetAnswer, AddCandidate and the sends need it to have
 * succeeded, and Close may be called any number of times. Video goes through Packetize, the pacer
 * and then the engine in batches.
 */
#include "rtc/peer.h"

namespace tovc::rtc {

using base::Fail;
using base::Result;
using base::Status;

Status Peer::Prepare(const base::Ctx& ctx) {
  std::lock_guard life(lifeMu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("closed");
    if (started_) return Fail("already started");
  }
  // The engine works outside mu_ but under lifeMu_, so Close waits for it.
  auto st = engine_->Prepare(ctx, ssrc_);
  if (!st) {
    // Like a failed Start, it leaves a closed transport.
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    fail();
  }
  return st;
}

Result<std::string> Peer::Start(const base::Ctx& ctx, const std::vector<session::ICEServer>& servers,
                                session::OnCandidate onCandidate) {
  std::lock_guard life(lifeMu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("closed");
    if (started_) return Fail("already started");
    // started_ is set before Open, so a second Start fails even after this one fails.
    started_ = true;
  }
  ev_->SetOnCandidate(std::move(onCandidate));
  // A stack may wait for its certificate inside the offer and not be
  // interrupted there; a session ended meanwhile gets no transport.
  auto offer = ctx->Done() ? Result<std::string>(Fail(*ctx->Err())) : engine_->Open(ctx, servers, ssrc_);
  // The context is checked again after Open, because the stack may have waited inside it.
  if (offer && ctx->Done()) offer = Fail(*ctx->Err());
  if (!offer) {
    fail();
    return offer;
  }
  ev_->StartEstimate();
  std::lock_guard lock(mu_);
  up_ = true;
  video_ = engine_->HasTrack();
  return offer;
}

Status Peer::Close() {
  std::lock_guard life(lifeMu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    // Clearing up_ first makes later sends and candidates fail with "not started".
    up_ = video_ = false;
  }
  ev_->StopEstimate();
  ev_->CloseRooms();
  engine_->Close();
  // Closing done also wakes a sendPaced wait.
  ev_->done->Close();
  return {};
}

void Peer::fail() {
  engine_->Close();
  ev_->done->Close();
}

bool Peer::up() {
  std::lock_guard lock(mu_);
  return up_;
}

std::optional<std::size_t> Peer::channel(std::string_view label) {
  auto i = ChannelIndex(label);
  // A known label is given out only while the peer is up.
  return i && up() ? i : std::nullopt;
}

Status Peer::SetAnswer(const std::string& sdp) {
  if (!up()) return Fail(errNotStarted);
  auto answer = ev_->neg.Prepare(sdp);
  if (!answer) return Fail(answer.error());
  if (auto st = engine_->Apply(answer->sdp); !st) return st;
  // An answer that refuses the video turns video_ off, and SendVideo then fails with
  // errNoVideoTrack.
  if (!answer->video) {
    std::lock_guard lock(mu_);
    video_ = false;
  }
  // Held candidates are applied only after the engine has taken the answer, and the first failure
  // stops the rest.
  for (const auto& c : ev_->neg.Answered()) {
    if (auto st = engine_->AddRemote(c); !st) return st;
  }
  return {};
}

Status Peer::AddCandidate(const session::Candidate& c) {
  if (!up()) return Fail(errNotStarted);
  auto remote = ev_->neg.Gate(c);
  if (!remote) return Fail(remote.error());
  // None means dropped or held, which counts as success.
  if (!*remote) return {};
  return engine_->AddRemote(**remote);
}

Status Peer::Send(std::string_view label, std::span<const std::uint8_t> data, bool text) {
  auto i = channel(label);
  if (!i) return Fail(errNoSuchChannel);
  return engine_->Send(*i, data, text);
}

Status Peer::SendScreen(std::span<const std::uint8_t> chunk) {
  if (!up()) return Fail(errNotStarted);
  return engine_->Send(screenChannel, chunk, false);
}

Status Peer::SendVideo(const base::Ctx& ctx, std::span<const std::uint8_t> au, std::chrono::nanoseconds ts) {
  if (!HasVideo()) return Fail(errNoVideoTrack);
  // The payloader is made at the first video unit.
  if (!pay_) pay_.emplace(videoPT, ssrc_, twccExtID, playoutDelayExtID);
  auto packets = pay_->Packetize(au, ts);
  // Packetize runs first, so sequence numbers and held parameter sets move on even when the unit
  // is dropped here.
  if (!engine_->VideoReady()) return {};
  std::size_t bytes = 0;
  for (const auto& pkt : packets) bytes += pkt.size();
  ev_->VideoSent(bytes);
  // A target of 0 gives a rate of 0, and the pacer then lets every packet go at once.
  return sendPaced(ctx, packets, VideoPacer::Rate(bytes, ev_->Target()));
}

// Hands the packets to the stack as the pacer lets them go; the wait ends
// early when `ctx` ends or the connection closes, and the rest of the unit
// is not sent.
Status Peer::sendPaced(const base::Ctx& ctx, const std::vector<base::Bytes>& packets, double bps) {
  std::vector<base::Bytes> now;
  auto flush = [&]() -> Status {
    if (now.empty()) return {};
    auto st = engine_->SendVideo(now);
    now.clear();
    return st;
  };
  for (const auto& pkt : packets) {
    const auto t = base::Clock::now();
    const auto at = pacer_.When(pkt.size(), t.time_since_epoch(), bps);
    if (at > t.time_since_epoch()) {
      // Packets already allowed go out before the wait.
      if (auto st = flush(); !st) return st;
      auto woken = ev_->done->Pop(ctx, base::Clock::time_point(at));
      // Reaching the time ends the wait as a timeout, the normal case. Any other wake, such as the
      // end of the context or a closed connection, ends the unit.
      if (!woken && !woken.error().Is(base::ErrTimeout)) return Fail(woken.error());
    }
    // Sent takes the clock after the wait, not the time that When computed.
    pacer_.Sent(pkt.size(), base::Clock::now().time_since_epoch(), bps);
    now.push_back(pkt);
  }
  return flush();
}

std::uint64_t Peer::ChannelBuffered(std::string_view label) {
  auto i = channel(label);
  return i ? engine_->Buffered(*i) : 0;
}

bool Peer::HasVideo() {
  std::lock_guard lock(mu_);
  return video_;
}

Status Peer::WaitChannelRoom(const base::Ctx& ctx, std::string_view label) {
  auto i = channel(label);
  if (!i) return Fail(errNoSuchChannel);
  // Waits until the channel's buffered amount falls to channelLowMark, rechecked through the
  // engine.
  return ev_->Room(*i).Wait(ctx, channelLowMark, [this, i] { return engine_->Buffered(*i); });
}

}  // namespace tovc::rtc
