// Invariant: no RTCP from a peer crashes or throws in the feedback reader,
// the key-frame check or the estimator behind them; every report lists
// consecutive sequence numbers, the history answers with no more packets
// than the report names, and the estimate stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtc/bwe.h"
#include "rtc/twcc.h"

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tovc::rtc::SendHistory history = [] {
    tovc::rtc::SendHistory h;
    for (std::uint16_t seq = 0; seq < tovc::rtc::SendHistory::room; ++seq)
      h.Sent(seq, seq * tovc::rtc::Nanos(1ms), 1200);
    return h;
  }();
  std::span<const std::uint8_t> rtcp(data, size);
  (void)tovc::rtc::AsksForKeyFrame(rtcp);
  tovc::rtc::BandwidthEstimator bwe;
  tovc::rtc::Nanos now = 10s;
  tovc::rtc::ForEachTransportFeedback(rtcp, [&](const std::vector<tovc::rtc::ReportedPacket>& report) {
    for (std::size_t i = 0; i < report.size(); ++i) {
      if (report[i].Seq != static_cast<std::uint16_t>(report[0].Seq + i)) std::abort();
    }
    auto packets = history.Feedback(report);
    if (packets.size() > report.size()) std::abort();
    now += 100ms;
    bwe.OnFeedback(now, packets);
    if (bwe.Target() < tovc::rtc::bweMin || bwe.Target() > tovc::rtc::bweMax) std::abort();
  });
  return 0;
}
