// What both stacks' callbacks reach: the transport's queues and signals, the
// candidate callback, the offer/answer exchange, the room senders wait for
// on each channel, and the video's estimator with the pace of bulk data
// beside it. Callbacks hold it by shared pointer, never the transport
// itself, so a late one finds nothing freed; they take no lock here but the
// estimator's and a room's, and call nothing under them. Channels are named
// by their index in channelSpecs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "rtc/bulkpace.h"
#include "rtc/bwe.h"
#include "rtc/negotiation.h"
#include "rtc/room.h"
#include "rtc/rtc.h"
#include "session/transport.h"

namespace tovc::rtc {

class PeerEvents {
 public:
  const std::shared_ptr<session::Signal> open = std::make_shared<session::Signal>(1);
  const std::shared_ptr<session::Signal> done = std::make_shared<session::Signal>(1);
  const std::shared_ptr<session::Signal> keyReq = std::make_shared<session::Signal>(1);
  const std::shared_ptr<base::Queue<session::ChannelMsg>> in;
  Negotiation neg;

  PeerEvents();

  // Set before gathering starts, then only read.
  void SetOnCandidate(session::OnCandidate fn) { onCandidate_ = std::move(fn); }
  void Candidate(session::Candidate c);
  // The end of our candidates, told once.
  void EndGathering();

  // A channel is open.
  void Opened(std::size_t channel);
  // A message from the console on a channel; one over the largest size, on
  // the screen channel, or beyond the queue's room, is dropped.
  void Deliver(std::size_t channel, const std::uint8_t* data, std::size_t size, bool text);
  // A channel's queue has drained to its low mark: its waiters look again.
  void Drained(std::size_t channel) { rooms_[channel].Wake(); }
  ChannelRoom& Room(std::size_t channel) { return rooms_[channel]; }
  // The connection is going: every waiter for room gives up.
  void CloseRooms();

  // The estimator runs from the offer until Close.
  void StartEstimate();
  void StopEstimate();
  void Feedback(std::span<const PacketFeedback> packets);
  void VideoSent(std::size_t bytes);
  int Target();    // 0 while not running
  int BulkRate();  // 0 while not running

 private:
  session::OnCandidate onCandidate_;
  std::atomic<bool> gatheringDone_{false};
  std::array<ChannelRoom, channelCount> rooms_;
  std::mutex bweMu_;  // over bwe_ and bulk_
  std::optional<BandwidthEstimator> bwe_;
  BulkPace bulk_;
};

}  // namespace tovc::rtc
