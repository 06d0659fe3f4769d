// The offer/answer exchange as both stacks go through it: our offer's
// sections, the console's answer made safe for the stack, and the gate its
// candidates pass. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sdpcheck/sdpcheck.h"
#include "session/transport.h"

namespace tovc::rtc {

class Negotiation {
 public:
  // A remote candidate for the stack: its text, and the line and mid of the
  // section whose transport it is for.
  struct Remote {
    std::string text;
    std::size_t line;
    std::string mid;
  };

  // The answer to give the stack, and whether it takes our video.
  struct Answer {
    std::string sdp;
    bool video;
  };

  // Keeps the sections of the stack's offer and returns the offer to send
  // (see WithDataTagged); "create offer: unreadable offer" when it can't be
  // read.
  base::Result<std::string> Offered(std::string_view sdp);

  // A local candidate named by its section's line (the other is filled in
  // from the offer). One for a bundled section is named as the sent
  // offer's tagged section, whose transport the browser keeps.
  session::Candidate Local(std::string text, std::size_t line) const;
  session::Candidate Local(std::string text, std::string_view mid) const;

  // The console's answer checked and laid out for the stack (see
  // PrepareAnswer). Nothing changes here until Answered.
  base::Result<Answer> Prepare(std::string_view answer) const;

  // Once the stack has taken the answer: the candidates held until then.
  std::vector<Remote> Answered();

  // The candidate to give the stack now, or none: an end of candidates, an
  // mDNS name (not resolved) or one that arrived before the answer (held for
  // Answered). "not started" before the offer.
  base::Result<std::optional<Remote>> Gate(const session::Candidate& c);

 private:
  mutable std::mutex mu_;
  session::Candidate named(std::string text, std::size_t line) const;

  std::optional<sdpcheck::Description> offer_;
  std::string tag_;  // the sent offer's tagged section
  bool answered_ = false;
  std::vector<Remote> early_;
};

}  // namespace tovc::rtc
