/*
 * Turns the way a session ended into the sentence a front end shows, and says whether the front
 * end should close rather than offer another join. The checks run in a fixed order: success; the
 * declined, rebooting and handed-over errors; a join error found through any wrapping;
 * cancellation; and finally the error's own text.
 */
#include "frontend/shared/join.h"

#include <map>

#include "session/errors.h"

namespace tovc {

const std::regex codeRE(R"(^\d{6}$)");

outcomeText outcome(const base::Status& result, const base::Ctx& ctx) {
  if (result) return {"Session ended. Tovrin can no longer see your screen.", false};
  const base::Error& err = result.error();
  if (err.Is(session::ErrDeclined)) return {"You declined. Nothing was shared.", false};
  if (err.Is(session::ErrRebooting)) {
    return {"Your computer is restarting. Mirra Connect will reconnect after you sign in.", true};
  }
  if (err.Is(session::ErrHandedOver))
    return {"Mirra Connect is continuing as administrator in a new window.", true};
  if (const auto* join = err.Find<session::JoinError>(session::JoinErrorKind)) {
    static const std::map<std::string, std::string> sentences = {
        {"expired", "That code has expired or was already used. Ask your technician for a new one."},
        {"invalid", "That code wasn't recognised. Please check it with your technician."},
        {"rate_limited", "Too many attempts. Please wait a few minutes and try again."},
        {"in_use", "This session is already connected on another computer."},
    };
    // A join error whose code is not in the table, such as "boom", falls back to the
    // service-unavailable sentence.
    auto it = sentences.find(join->Code);
    if (it != sentences.end()) return {it->second, false};
    return {"Tovrin's service isn't available right now. Please try again shortly.", false};
  }
  // A context ended by cancellation counts as a normal end, whatever error the session returned.
  bool customerEnded = ctx && ctx->Err() && ctx->Err()->Is(base::ErrCanceled);
  if (customerEnded || err.Is(base::ErrCanceled))
    return {"Session ended. Tovrin can no longer see your screen.", false};
  return {"The session stopped: " + err.Text(), false};
}

}  // namespace tovc
