// Invariant: no answer from a peer crashes or throws in the check or in the
// rewriting, and whatever PrepareAnswer returns parses again with the
// offer's sections in the offer's order, none of them on port 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtc/answer.h"
#include "sdpcheck/sdpcheck.h"

namespace {

// The agent's own offer: video, then the data channels.
constexpr std::string_view kOffer =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 application1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\na=sendonly\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:application1\r\n"
    "a=sctp-port:5000\r\n";

void prepare(std::string_view answer, const tovc::sdpcheck::Description& offer) {
  auto got = tovc::rtc::PrepareAnswer(answer, offer);
  if (!got) return;
  auto d = tovc::sdpcheck::Parse(*got);
  if (!d || d->Sections.size() != offer.Sections.size()) std::abort();
  for (std::size_t i = 0; i < d->Sections.size(); ++i) {
    const auto& a = d->Sections[i];
    const auto& o = offer.Sections[i];
    if (a.Kind != o.Kind || a.Mid != o.Mid || a.Port == 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto offer = *tovc::sdpcheck::Parse(kOffer);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tovc::sdpcheck::VideoAccepted(text, "video0");
  prepare(text, offer);
  // Against itself as the offer every section matches, so each input
  // reaches the rewriting of rejected sections.
  if (auto own = tovc::sdpcheck::Parse(text)) prepare(text, *own);
  (void)tovc::rtc::WithMaxMessageSize(text, 262144);
  (void)tovc::rtc::WithDataTagged(text);
  return 0;
}
