/*
 * Keeps the parsed offer, its tagged section, the answered flag and the held candidates under one
 * mutex. Offered must come first: until then Prepare and Gate fail with "not started", and Local
 * returns candidates with an empty mid. Candidates passed to Gate before Answered are held, and
 * Answered hands them over exactly once. Local names any bundled section as the tagged one.
 */
#include "rtc/negotiation.h"

#include <utility>

#include "rtc/answer.h"
#include "rtc/candidates.h"
#include "rtc/rtc.h"

namespace tovc::rtc {

base::Result<std::string> Negotiation::Offered(std::string_view sdp) {
  auto parsed = sdpcheck::Parse(sdp);
  if (!parsed) return base::Fail("create offer: unreadable offer");
  auto bundle = sdpcheck::BundleMids(*parsed);
  // The tag is the offer's data tag if it has one, otherwise the first bundled mid, otherwise
  // empty, in which case no renaming happens.
  std::string tag = DataTag(*parsed).value_or(bundle.empty() ? std::string() : bundle.front());
  std::lock_guard lock(mu_);
  offer_ = std::move(*parsed);
  tag_ = std::move(tag);
  return WithDataTagged(sdp);
}

session::Candidate Negotiation::Local(std::string text, std::size_t line) const {
  std::lock_guard lock(mu_);
  return named(std::move(text), line);
}

session::Candidate Negotiation::Local(std::string text, std::string_view mid) const {
  std::lock_guard lock(mu_);
  return named(std::move(text), offer_ ? sdpcheck::SectionOf(*offer_, mid).value_or(0) : 0);
}

session::Candidate Negotiation::named(std::string text, std::size_t line) const {
  // A line beyond the offer keeps its number (cut to 16 bits) and gets an empty mid.
  if (!offer_ || line >= offer_->Sections.size())
    return {std::move(text), std::string(), static_cast<std::uint16_t>(line)};
  if (!tag_.empty() && sdpcheck::InBundle(*offer_, offer_->Sections[line].Mid)) {
    line = sdpcheck::SectionOf(*offer_, tag_).value_or(line);
  }
  return {std::move(text), offer_->Sections[line].Mid, static_cast<std::uint16_t>(line)};
}

base::Result<Negotiation::Answer> Negotiation::Prepare(std::string_view answer) const {
  sdpcheck::Description offer;
  {
    std::lock_guard lock(mu_);
    if (!offer_) return base::Fail(errNotStarted);
    // The offer is copied, so PrepareAnswer runs without holding the mutex.
    offer = *offer_;
  }
  auto sdp = PrepareAnswer(answer, offer);
  if (!sdp) return base::Fail(sdp.error());
  std::string videoMid;
  for (const auto& m : offer.Sections) {
    // The last video section's mid wins; it stays empty when there is none.
    if (m.Kind == "video") videoMid = m.Mid;
  }
  return Answer{std::move(*sdp), sdpcheck::VideoAccepted(answer, videoMid)};
}

std::vector<Negotiation::Remote> Negotiation::Answered() {
  std::lock_guard lock(mu_);
  answered_ = true;
  // Taking the list empties it, so a second call returns nothing.
  return std::exchange(early_, {});
}

base::Result<std::optional<Negotiation::Remote>> Negotiation::Gate(const session::Candidate& c) {
  std::string text = CandidateText(c);
  std::lock_guard lock(mu_);
  if (!offer_) return base::Fail(errNotStarted);
  // An empty text (end of candidates) and mDNS names give no candidate and no error.
  if (text.empty() || IsMDNSCandidate(text)) return std::nullopt;
  auto line = CandidateLine(c, *offer_);
  if (!line) return base::Fail(line.error());
  // The mid comes from the offer section CandidateLine chooses, and it may differ from the mid the
  // candidate came with.
  Remote r{std::move(text), *line, offer_->Sections[*line].Mid};
  if (answered_) return r;
  early_.push_back(std::move(r));
  return std::nullopt;
}

}  // namespace tovc::rtc
