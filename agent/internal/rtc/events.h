// What both stacks' callbacks reach: the transport's queues and signals, the
// candidate callback, the offer/answer exchange, and the video's estimator
// with the pace of bulk data beside it. Callbacks hold it by shared pointer,
// never the transport itself, so a late one finds nothing freed; they take
// no lock here but the estimator's, and call nothing under it.
#pragma once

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

  // A message from the console on a channel; one over the largest size, or
  // beyond the queue's room, is dropped.
  void Deliver(const std::string& label, const std::uint8_t* data, std::size_t size, bool text);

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
  std::mutex bweMu_;  // over bwe_ and bulk_
  std::optional<BandwidthEstimator> bwe_;
  BulkPace bulk_;
};

}  // namespace tovc::rtc
