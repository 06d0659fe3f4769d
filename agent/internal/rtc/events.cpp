/*
 * PeerEvents routes callbacks to the transport: candidates, channel opening, console messages into
 * the bounded in queue, and room wakeups. It keeps the bandwidth estimator and bulk pacer together
 * under one mutex, stamped with the steady clock.
 */
#include "rtc/events.h"

namespace tovc::rtc {
namespace {

Nanos steadyNow() {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

PeerEvents::PeerEvents() : in(std::make_shared<base::Queue<session::ChannelMsg>>(incomingRoom)) {}

void PeerEvents::Candidate(session::Candidate c) {
  if (onCandidate_) onCandidate_(std::move(c));
}

void PeerEvents::EndGathering() {
  // The exchange lets the end of gathering through once, even when both the empty candidate and
  // the COMPLETE state report it. nullopt is the end marker.
  if (!gatheringDone_.exchange(true) && onCandidate_) onCandidate_(std::nullopt);
}

void PeerEvents::Opened(std::size_t channel) {
  if (channel == screenChannel) open->Close();
}

void PeerEvents::Deliver(std::size_t channel, const std::uint8_t* data, std::size_t size, bool text) {
  // Messages on the screen channel and oversize messages are dropped. The channel index chooses
  // the label from channelSpecs.
  if (size > maxMessageSize || channel == screenChannel) return;
  in->TryPush(session::ChannelMsg{channelSpecs[channel].label, base::Bytes(data, data + size), text});
}

void PeerEvents::CloseRooms() {
  for (auto& r : rooms_) r.Close();
}

void PeerEvents::StartEstimate() {
  std::lock_guard lock(bweMu_);
  bwe_.emplace();
}

void PeerEvents::StopEstimate() {
  std::lock_guard lock(bweMu_);
  bwe_.reset();
}

void PeerEvents::Feedback(std::span<const PacketFeedback> packets) {
  std::lock_guard lock(bweMu_);
  // Outside StartEstimate and StopEstimate, feedback is ignored. Otherwise the new target goes to
  // the bulk pacer with the same timestamp.
  if (!bwe_ || packets.empty()) return;
  auto now = steadyNow();
  bwe_->OnFeedback(now, packets);
  bulk_.OnEstimate(now, bwe_->Target());
}

void PeerEvents::VideoSent(std::size_t bytes) {
  std::lock_guard lock(bweMu_);
  bulk_.OnVideoSent(steadyNow(), bytes);
}

int PeerEvents::Target() {
  std::lock_guard lock(bweMu_);
  return bwe_ ? bwe_->Target() : 0;
}

int PeerEvents::BulkRate() {
  std::lock_guard lock(bweMu_);
  return bwe_ ? bulk_.Rate(steadyNow()) : 0;
}

}  // namespace tovc::rtc
