/*
 * Tests outcome(). One case uses a cancelled context; a table of cases runs with the background
 * context and checks both the sentence and the exit flag.
 */
#include "frontend/shared/join.h"

#include <gtest/gtest.h>

#include "session/errors.h"

namespace tovc {
namespace {

// A cancelled session context wins over an unrelated error such as a closed websocket.
TEST(Outcome, CustomerEndedSessionIsANormalEndWhateverTheError) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto got = outcome(base::Fail("websocket: closed"), ctx);
  EXPECT_EQ(got.msg, "Session ended. Tovrin can no longer see your screen.");
}

TEST(Outcome, Table) {
  // Wraps an error into a failed Status so that each table row can hold one.
  auto fail = [](base::Error e) { return base::Status(base::Fail(e)); };
  // Some rows wrap their error ("x: " around the declined error, "join: " around a join error),
  // and outcome must still recognise them through the wrapping.
  struct {
    base::Status result;
    std::string msg;
    bool exit;
  } cases[] = {
      {{}, "Session ended. Tovrin can no longer see your screen.", false},
      {fail(base::Error::Wrap("x: ", session::ErrDeclined)), "You declined. Nothing was shared.", false},
      {fail(session::ErrRebooting),
       "Your computer is restarting. Mirra Connect will reconnect after you sign in.", true},
      {fail(session::ErrHandedOver), "Mirra Connect is continuing as administrator in a new window.", true},
      {fail(session::NewJoinError("expired")),
       "That code has expired or was already used. Ask your technician for a new one.", false},
      {fail(base::Error::Wrap("join: ", session::NewJoinError("invalid"))),
       "That code wasn't recognised. Please check it with your technician.", false},
      {fail(session::NewJoinError("rate_limited")),
       "Too many attempts. Please wait a few minutes and try again.", false},
      {fail(session::NewJoinError("in_use")), "This session is already connected on another computer.",
       false},
      {fail(session::NewJoinError("boom")),
       "Tovrin's service isn't available right now. Please try again shortly.", false},
      {fail(base::ErrCanceled), "Session ended. Tovrin can no longer see your screen.", false},
      {fail(base::Error::New("websocket: closed")), "The session stopped: websocket: closed", false},
  };
  for (const auto& c : cases) {
    // The background context is never cancelled, so only the result decides each row; a plain
    // canceled error still reads as a normal end.
    auto got = outcome(c.result, base::Background());
    EXPECT_EQ(got.msg, c.msg);
    EXPECT_EQ(got.exit, c.exit);
  }
}

}  // namespace
}  // namespace tovc
