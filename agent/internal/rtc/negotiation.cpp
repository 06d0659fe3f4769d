#include "rtc/negotiation.h"

#include <algorithm>
#include <utility>

#include "rtc/answer.h"
#include "rtc/candidates.h"
#include "rtc/rtc.h"

namespace tovc::rtc {

base::Result<std::string> Negotiation::Offered(std::string_view sdp) {
  auto parsed = sdpcheck::Parse(sdp);
  if (!parsed) return base::Fail("create offer: unreadable offer");
  std::string sent = WithDataTagged(sdp);
  auto sentParsed = sdpcheck::Parse(sent);
  auto mids = sentParsed ? sdpcheck::BundleMids(*sentParsed) : std::vector<std::string>();
  std::lock_guard lock(mu_);
  offer_ = std::move(*parsed);
  tag_ = mids.empty() ? std::string() : mids.front();
  return sent;
}

session::Candidate Negotiation::Local(std::string text, std::size_t line) const {
  std::lock_guard lock(mu_);
  return named(std::move(text), line);
}

session::Candidate Negotiation::Local(std::string text, std::string_view mid) const {
  std::lock_guard lock(mu_);
  std::size_t line = 0;
  for (std::size_t i = 0; offer_ && i < offer_->Sections.size(); ++i) {
    if (offer_->Sections[i].Mid == mid) line = i;
  }
  return named(std::move(text), line);
}

session::Candidate Negotiation::named(std::string text, std::size_t line) const {
  if (!offer_ || line >= offer_->Sections.size())
    return {std::move(text), std::string(), static_cast<std::uint16_t>(line)};
  auto bundle = sdpcheck::BundleMids(*offer_);
  if (!tag_.empty() && std::find(bundle.begin(), bundle.end(), offer_->Sections[line].Mid) != bundle.end()) {
    for (std::size_t i = 0; i < offer_->Sections.size(); ++i) {
      if (offer_->Sections[i].Mid == tag_) line = i;
    }
  }
  return {std::move(text), offer_->Sections[line].Mid, static_cast<std::uint16_t>(line)};
}

base::Result<Negotiation::Answer> Negotiation::Prepare(std::string_view answer) const {
  sdpcheck::Description offer;
  {
    std::lock_guard lock(mu_);
    if (!offer_) return base::Fail(errNotStarted);
    offer = *offer_;
  }
  auto sdp = PrepareAnswer(answer, offer);
  if (!sdp) return base::Fail(sdp.error());
  std::string videoMid;
  for (const auto& m : offer.Sections) {
    if (m.Kind == "video") videoMid = m.Mid;
  }
  return Answer{std::move(*sdp), sdpcheck::VideoAccepted(answer, videoMid)};
}

std::vector<Negotiation::Remote> Negotiation::Answered() {
  std::lock_guard lock(mu_);
  answered_ = true;
  return std::exchange(early_, {});
}

base::Result<std::optional<Negotiation::Remote>> Negotiation::Gate(const session::Candidate& c) {
  std::string text = CandidateText(c);
  std::lock_guard lock(mu_);
  if (!offer_) return base::Fail(errNotStarted);
  if (text.empty() || IsMDNSCandidate(text)) return std::nullopt;
  auto line = CandidateLine(c, *offer_);
  if (!line) return base::Fail(line.error());
  Remote r{std::move(text), *line, offer_->Sections[*line].Mid};
  if (answered_) return r;
  early_.push_back(std::move(r));
  return std::nullopt;
}

}  // namespace tovc::rtc
