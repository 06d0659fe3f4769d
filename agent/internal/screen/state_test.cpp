// The grabber's and the sender's state, transition by transition.
#include "screen/state.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tovc::screen {
namespace {

using namespace std::chrono_literals;
using doing = grabState::doing;
using grabDue = grabState::due;

// Taken once, so every case measures its times as offsets from the same instant and the expected
// durations compare exactly.
const auto t0 = base::Clock::now();

// A grabber at 10 passes a second that republishes a still screen every
// second, from t0 on.
grabState tenASecond() {
  // The 1s passed here is the republish period the comment above describes: a still screen is
  // published again once a second.
  grabState s(1s);
  // Sets the frame period to 100ms starting at t0, so the first tick is due at t0 + 100ms and each
  // later one a period after the last pass.
  s.rate(t0, 100ms);
  return s;
}

// When the pass after some events runs: whether the last of them runs one
// now, and when the next is due.
TEST(GrabState, WhenThePassRuns) {
  // Each row runs its events on a fresh grabber, then checks three things: what the last event
  // answered, the offset of the next pass from t0, and the state.
  struct tc {
    const char* what;
    // The lambdas chain calls with the comma operator, so only the last call's value is returned.
    // Rows whose last call returns nothing end in ", true" to state that a pass runs.
    std::function<bool(grabState&)> events;  // whether the last runs a pass
    bool runs;
    base::Clock::duration next;  // after t0
    doing state;
  } cases[] = {
      {"a tick keeps the frame rate", [](grabState& s) { return s.ticked(t0 + 100ms), true; }, true, 200ms,
       doing::grabbing},
      {"a late tick skips the ticks it missed", [](grabState& s) { return s.ticked(t0 + 350ms), true; }, true,
       450ms, doing::grabbing},
      {"a wake-up before any pass runs one", [](grabState& s) { return s.woken(t0 + 10ms, false, false); },
       true, 110ms, doing::grabbing},
      {"a change within a period of the last pass waits for the period",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.woken(t0 + 150ms, false, false); }, false, 200ms,
       doing::grabbing},
      {"a change a period after it runs at once",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.woken(t0 + 220ms, false, false); }, true, 320ms,
       doing::grabbing},
      {"a key frame never waits",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.woken(t0 + 150ms, true, false); }, true, 250ms,
       doing::grabbing},
      {"a deferred grab runs as soon as the sender takes its frame",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.deferred(), s.woken(t0 + 150ms, false, true); },
       true, 250ms, doing::deferred},
      {"but not while the frame waits",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.deferred(), s.woken(t0 + 150ms, false, false); },
       false, 200ms, doing::deferred},
      {"the sender taking a frame no grab waits for hurries nothing",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.woken(t0 + 150ms, false, true); }, false, 200ms,
       doing::grabbing},
      {"idle until the next republish",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.published(t0 + 100ms), s.nothingDue(false), true; },
       true, 1100ms, doing::idle},
      {"a republish already due keeps the tick",
       [](grabState& s) { return s.published(t0 - 5s), s.ticked(t0 + 100ms), s.nothingDue(false), true; },
       true, 200ms, doing::idle},
      {"a moving pointer keeps the frame rate",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.published(t0 + 100ms), s.nothingDue(true), true; },
       true, 200ms, doing::grabbing},
      {"a new rate starts a period on",
       [](grabState& s) { return s.ticked(t0 + 100ms), s.rate(t0 + 120ms, 50ms), true; }, true, 170ms,
       doing::grabbing},
  };
  // A fresh grabber per row keeps one row's events out of the next. For example, in "a late tick"
  // the tick comes at 350ms and the row expects the next pass at 450ms, one period after the late
  // tick, not at the 400ms slot it missed.
  for (const auto& c : cases) {
    grabState s = tenASecond();
    // In "a change within a period", woken at 150ms answers false and the next pass stays at
    // 200ms, a full period after the 100ms tick.
    EXPECT_EQ(c.events(s), c.runs) << c.what;
    // nextPass() is an absolute time, so subtracting t0 lets it compare against the durations in
    // the table.
    EXPECT_EQ(s.nextPass() - t0, c.next) << c.what;
    EXPECT_EQ(s.what(), c.state) << c.what;
  }
}

// paused() answers true only on the first pass of a pause, and resumed() answers true only after a
// pause. A resume after a pause leaves no copy, while a resume with no pause before it keeps the
// copy, even after deferred().
TEST(GrabState, PauseAndResume) {
  struct tc {
    const char* what;
    std::function<bool(grabState&)> events;  // what the last answers
    bool answer;
    doing state;
    // Whether hasCopy() should still report a held picture after the events.
    bool copy;
  } cases[] = {
      {"the first paused pass tells the console", [](grabState& s) { return s.paused(); }, true,
       doing::paused, false},
      {"the next ones don't", [](grabState& s) { return s.paused(), s.paused(); }, false, doing::paused,
       false},
      {"the pass after a pause resumes, without the copy",
       [](grabState& s) { return s.published(t0), s.paused(), s.resumed(); }, true, doing::grabbing, false},
      {"a pass with sharing on all along resumes nothing",
       [](grabState& s) { return s.published(t0), s.resumed(); }, false, doing::grabbing, true},
      {"and ends what the last pass found",
       [](grabState& s) { return s.published(t0), s.deferred(), s.resumed(); }, false, doing::grabbing, true},
  };
  // Each row again starts from tenASecond(), so the "first paused pass" row really is the first
  // one.
  for (const auto& c : cases) {
    grabState s = tenASecond();
    EXPECT_EQ(c.events(s), c.answer) << c.what;
    EXPECT_EQ(s.what(), c.state) << c.what;
    EXPECT_EQ(s.hasCopy(), c.copy) << c.what;
  }
}

// A watched source, pass by pass; every picture asked for is published.
TEST(GrabState, WhatAWatchedSourceDoes) {
  // One pass of a watched source: when it happens, whether it has its own reason to grab, and what
  // watched() should answer.
  struct step {
    const char* what;
    base::Clock::duration at;  // after t0
    // True means the pass must grab whatever the republish timing says; false leaves the choice to
    // the timing.
    bool reason;               // a change, a key frame, …
    grabDue due;
  } steps[] = {
      {"nothing held yet", 0ms, false, grabDue::grab},
      {"still, within the republish period", 500ms, false, grabDue::nothing},
      {"a change is grabbed at once", 600ms, true, grabDue::grab},
      {"a second still: a republish from the copy", 1600ms, false, grabDue::republish},
      {"another", 2600ms, false, grabDue::republish},
      {"the third republish grabs", 3600ms, false, grabDue::grab},
      {"the count starts again", 4600ms, false, grabDue::republish},
      {"a change in between", 4700ms, true, grabDue::grab},
      {"starts it again too", 5700ms, false, grabDue::republish},
      {"", 6700ms, false, grabDue::republish},
      {"", 7700ms, false, grabDue::grab},
  };
  // A single grabber runs through every step because the answers depend on history. After the grab
  // at 600ms, the still passes at 1600ms and 2600ms republish from the copy, and the third, at
  // 3600ms, grabs. The change at 4700ms resets the count, so 5700ms and 6700ms republish and
  // 7700ms grabs.
  grabState s = tenASecond();
  // The range-for init statement numbers the steps, so a failure's trace shows which step it was.
  for (int i = 0; const step& st : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << ++i << " " << st.what);
    EXPECT_EQ(s.watched(st.reason, t0 + st.at), st.due);
    // Only a pass that produced a picture records a publish. The 500ms "nothing" step leaves the
    // 0ms publish as the last one.
    if (st.due != grabDue::nothing) s.published(t0 + st.at);
  }
  // Pausing and then resuming drops the copy. So the step at 7800ms, only 100ms after the 7700ms
  // publish and still inside the period, is expected to grab rather than do nothing.
  s.paused(), s.resumed();
  EXPECT_EQ(s.watched(false, t0 + 7800ms), grabDue::grab) << "no copy after a pause";
}

// When the pointer is looked at, on one grabber pass after pass.
TEST(GrabState, PointerLooks) {
  // One step on a pointer-watching grabber: an event and what it should answer.
  struct step {
    const char* what;
    std::function<bool(grabState&)> event;
    bool answer;
  } steps[] = {
      {"the first pass looks", [](grabState& s) { return s.pointerDue(false, false, t0); }, true},
      {"for the frame too", [](grabState& s) { return s.pointerLooked(); }, true},
      {"then not without a move", [](grabState& s) { return s.pointerDue(false, false, t0); }, false},
      {"nor for the frame", [](grabState& s) { return s.pointerLooked(); }, false},
      {"a move", [](grabState& s) { return s.pointerDue(false, true, t0); }, true},
      {"is due until the frame looked", [](grabState& s) { return s.pointerDue(false, false, t0); }, true},
      {"", [](grabState& s) { return s.pointerLooked(), s.pointerDue(false, false, t0); }, false},
      {"moves not reported: every pass",
       [](grabState& s) { return s.pointerLooked(), s.pointerDue(true, false, t0); }, true},
      {"a republish due looks (a warp makes no event)",
       [](grabState& s) { return s.pointerLooked(), s.published(t0), s.pointerDue(false, false, t0 + 1s); },
       true},
  };
  // The pointer state carries from step to step. For example, a move makes pointerDue true until
  // pointerLooked() has consumed it.
  grabState s = tenASecond();
  for (const step& st : steps) EXPECT_EQ(st.event(s), st.answer) << st.what;
}

// publishes() decides whether a grabbed picture is published, given whether it matches the last
// one, whether a key frame is wanted, and how old the last publish is.
TEST(GrabState, WhichGrabsArePublished) {
  struct tc {
    const char* what;
    bool same, keyWanted;
    // std::nullopt means nothing was ever published, which is the "first picture" row.
    std::optional<base::Clock::duration> age;  // of the last picture published
    bool publishes;
  } cases[] = {
      {"a change", false, false, 10ms, true},
      {"the same picture, fresh", true, false, 999ms, false},
      {"the same, for a key frame", true, true, 10ms, true},
      {"the same, a republish period old", true, false, 1s, true},
      {"the first picture", true, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    grabState s = tenASecond();
    // Publishing at t0 minus the age makes the last picture exactly that old at t0. The 999ms row
    // is just under the 1s republish period and is not published, while the 1s row is.
    if (c.age) s.published(t0 - *c.age);
    EXPECT_EQ(s.publishes(c.same, c.keyWanted, t0), c.publishes) << c.what;
  }
}

// What the sender owes its last picture, event by event.
TEST(PictureDue, Transitions) {
  using owes = pictureDue::owes;
  // The default Timing: with a change sent at t0, the first top-off is due at 250ms, then at
  // 350ms, with 3 owed at the start.
  const Timing t;  // top-offs 250 ms after a change, then every 100 ms
  struct tc {
    const char* what;
    // Events applied in order to a fresh pictureDue before its state is read.
    std::function<void(pictureDue&)> events;
    owes owed;
    int left;
    // When the next send is due, as an offset from t0. It is empty when nothing is owed.
    std::optional<base::Clock::duration> at;  // after t0
  } cases[] = {
      {"nothing at first", [](pictureDue&) {}, owes::nothing, 0, std::nullopt},
      {"a changed picture went", [&](pictureDue& d) { d.sent(t0, t); }, owes::topoffs, 3, 250ms},
      {"a changed picture waits for the budget", [&](pictureDue& d) { d.held(t0 + 1s); }, owes::picture, 0,
       1s},
      {"and waits again when the timer finds the budget short",
       [&](pictureDue& d) { d.held(t0 + 1s), d.fired(), d.wait(t0 + 1500ms); }, owes::picture, 0, 1500ms},
      {"the held picture went: its top-offs follow",
       [&](pictureDue& d) { d.held(t0 + 1s), d.fired(), d.sent(t0 + 1s, t); }, owes::topoffs, 3, 1250ms},
      {"one top-off went", [&](pictureDue& d) { d.sent(t0, t), d.fired(), d.toppedOff(t0 + 250ms, t); },
       owes::topoffs, 2, 350ms},
      {"a top-off waits for the budget", [&](pictureDue& d) { d.sent(t0, t), d.fired(), d.wait(t0 + 900ms); },
       owes::topoffs, 3, 900ms},
      {"the third top-off ends it",
       [&](pictureDue& d) {
         // The change goes at t0, so its three top-offs fall due at 250ms, 350ms and 450ms.
         d.sent(t0, t);
         // Each top-off is preceded by fired(), the timer going off, matching the order used in
         // the single top-off row. After the third, nothing is owed.
         for (int i = 0; i < 3; ++i) d.fired(), d.toppedOff(t0 + 250ms + i * 100ms, t);
       },
       owes::nothing, 0, std::nullopt},
      {"a new change starts the top-offs again",
       [&](pictureDue& d) { d.sent(t0 - 1s, t), d.fired(), d.toppedOff(t0 - 750ms, t), d.sent(t0, t); },
       owes::topoffs, 3, 250ms},
  };
  for (const auto& c : cases) {
    pictureDue d;
    c.events(d);
    EXPECT_EQ(d.what(), c.owed) << c.what;
    EXPECT_EQ(d.topoffsLeft(), c.left) << c.what;
    // at() is optional, so it is turned into an optional offset; the nullopt rows then compare
    // equal.
    std::optional<base::Clock::duration> at;
    if (d.at()) at = *d.at() - t0;
    EXPECT_EQ(at, c.at) << c.what;
  }
}

// What one encoder makes, picture by picture, and what that means for the
// bit budget.
TEST(EncoderState, KeyFramesAndTheBudget) {
  using budget = encoderState::budget;
  // One picture-making event and what it should mean for the bit budget afterwards.
  struct step {
    const char* what;
    std::function<void(encoderState&)> event;
    budget forBudget;
  } steps[] = {
      {"a new encoder's first picture, asked for", [](encoderState& e) { e.keyAsked(), e.made(true, false); },
       budget::cleared},
      {"a P frame", [](encoderState& e) { e.made(false, false); }, budget::cleared},
      {"a key frame of its own", [](encoderState& e) { e.made(true, false); }, budget::unchanged},
      {"the second in a row is owed", [](encoderState& e) { e.made(true, false); }, budget::owed},
      {"a top-off between", [](encoderState& e) { e.made(true, true); }, budget::unchanged},
      {"doesn't end the run", [](encoderState& e) { e.made(true, false); }, budget::owed},
      {"a key frame asked for ends it", [](encoderState& e) { e.keyAsked(), e.made(true, false); },
       budget::cleared},
      {"so the next of its own is the first again", [](encoderState& e) { e.made(true, false); },
       budget::unchanged},
      {"a key frame asked for goes with a top-off", [](encoderState& e) { e.keyAsked(), e.made(true, true); },
       budget::unchanged},
      {"and is not asked for after it", [](encoderState& e) { e.made(true, false); }, budget::owed},
  };
  // A single encoder runs through all steps because the budget answer depends on the run of key
  // frames so far. The first key frame of its own leaves the budget unchanged, a second in a row
  // is owed, and a requested key frame clears the run.
  encoderState e;
  for (const step& st : steps) {
    st.event(e);
    EXPECT_EQ(e.forBudget(), st.forBudget) << st.what;
  }
}

// Whether the encoder's last picture can be repeated, and when video is
// given up, send by send.
TEST(EncoderState, RepeatsAndFailedSends) {
  using went = encoderState::went;
  // Nine failures in a row stay below the point where failing() turns true. The tenth, in a later
  // step, crosses it.
  const auto nineFailures = [](encoderState& e) {
    for (int i = 0; i < 9; ++i) e.sent(went::failed);
  };
  struct step {
    const char* what;
    std::function<void(encoderState&)> event;
    // Expected answers of repeatable() and failing() after the event.
    bool repeatable, failing;
  } steps[] = {
      {"nothing made yet", [](encoderState&) {}, false, false},
      {"a picture went whole", [](encoderState& e) { e.sent(went::whole); }, true, false},
      {"a picture with nothing to send", [](encoderState& e) { e.sent(went::empty); }, false, false},
      {"whole again", [](encoderState& e) { e.sent(went::whole); }, true, false},
      {"nine failed sends", nineFailures, false, false},
      {"a good one starts the count again", [](encoderState& e) { e.sent(went::whole); }, true, false},
      {"nine more", nineFailures, false, false},
      {"the tenth in a row", [](encoderState& e) { e.sent(went::failed); }, false, true},
      {"a closed encoder has nothing to repeat", [](encoderState& e) { e.sent(went::whole), e.closed(); },
       false, false},
  };
  // Shared across steps so that the run of failures accumulates, and so that a whole send in the
  // middle restarts the count.
  encoderState e;
  for (const step& st : steps) {
    st.event(e);
    EXPECT_EQ(e.repeatable(), st.repeatable) << st.what;
    EXPECT_EQ(e.failing(), st.failing) << st.what;
  }
}

// One look a second from t0 on: the estimate and what the video sent, as a
// share of its target.
struct look {
  // The estimate given to the ladder, in bits per second. Zero means there is no estimate.
  int estimate;
  // The share of the target actually sent. For example, 1.5 means 150% of the target, an
  // overshoot, and 0.25 means a quarter of it.
  double sent;
};
// n copies of the same look, one per second.
std::vector<look> repeat(int n, look l) { return std::vector<look>(std::size_t(n), l); }
// Joins two runs of looks. The left one is taken by value so it can be extended and returned.
std::vector<look> operator+(std::vector<look> a, const std::vector<look>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The second of each change and the height it left.
std::vector<std::pair<int, int>> climb(sizeLadder& l, const std::vector<look>& looks) {
  // Collects the second and new height of each look that changed the ladder.
  std::vector<std::pair<int, int>> steps;
  // A fixed target of 1,000,000 bit/s, so a share of 1.5 gives 1,500,000 sent.
  constexpr std::int64_t target = 1'000'000;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    // The sent amount is the target scaled by the share and truncated to an integer. For example,
    // 0.25 gives 250,000.
    const auto sent = std::int64_t(double(target) * looks[i].sent);
    // Look i is given at t0 + (i+1) seconds, so the first look is at second 1, and the recorded
    // second is i+1.
    if (l.looked(t0 + std::chrono::seconds(i + 1), looks[i].estimate, sent, target))
      steps.emplace_back(int(i + 1), l.height());
  }
  return steps;
}

// Each row gives a top height and a series of looks, and lists the second and height of every
// change the ladder makes.
TEST(SizeLadder, TheLineSetsTheHeight) {
  using steps = std::vector<std::pair<int, int>>;
  // Shared looks: an estimate of 600,000 with an overshoot or with a quarter sent, and a wide
  // estimate of 5,000,000.
  const look narrowOver{600'000, 1.5}, narrow{600'000, 0.25}, wide{5'000'000, 0.25};
  struct tc {
    const char* what;
    int top;
    std::vector<look> looks;
    steps want;
  } cases[] = {
      {"a wide line keeps the top, overshoot or not",
       1080,
       repeat(5, {5'000'000, 1.5}) + repeat(5, wide),
       {}},
      {"a narrow line with a still screen keeps the top", 1080, repeat(20, {300'000, 0.25}), {}},
      {"two periods of overshoot: down to the rung the estimate carries",
       1080,
       repeat(4, {900'000, 1.5}) + repeat(4, narrowOver),
       {{2, 720}, {6, 540}}},
      {"straight down past a rung it doesn't carry; 540 is the bottom",
       1080,
       repeat(8, {200'000, 1.5}),
       {{2, 540}}},
      {"a preset 720 high steps only to 540", 720, repeat(4, narrowOver), {{2, 540}}},
      {"no estimate: nothing moves", 1080, repeat(4, {0, 1.5}), {}},
      {"an estimate that carries a rung above for three periods: up to it",
       1080,
       repeat(2, narrowOver) + repeat(3, {900'000, 0.25}) + repeat(3, {1'700'000, 0.25}),
       {{2, 540}, {5, 720}, {8, 0}}},
      {"a trial after ten quiet seconds, one rung up",
       1080,
       repeat(2, narrowOver) + repeat(20, narrow),
       {{2, 540}, {12, 720}, {22, 0}}},
      {"no trial while the smaller picture uses its target",
       1080,
       repeat(2, narrowOver) + repeat(30, {600'000, 0.8}),
       {{2, 540}}},
      {"a trial undone at once: the next waits twice as long",
       1080,
       repeat(2, narrowOver) + repeat(10, narrow) + repeat(2, narrowOver) + repeat(20, narrow),
       {{2, 540}, {12, 720}, {14, 540}, {34, 720}}},
  };
  // A fresh ladder per row, built with that row's top height.
  for (const auto& c : cases) {
    sizeLadder l(c.top);
    // An empty want means the height must never change. A height of 0 in a step marks a return to
    // the top, as in the {8, 0} and {22, 0} rows.
    EXPECT_EQ(climb(l, c.looks), c.want) << c.what;
  }
}

// An overshoot only in every other second never lasts the two periods that the rows above need
// before stepping down.
TEST(SizeLadder, OvershootInEveryOtherPeriodStaysAtTheTop) {
  sizeLadder l(1080);
  std::vector<look> looks;
  // Even seconds overshoot at 1.5 of the target and odd ones send 0.25, all with a 600,000
  // estimate.
  for (int i = 0; i < 10; ++i) looks.push_back({600'000, i % 2 == 0 ? 1.5 : 0.25});
  EXPECT_TRUE(climb(l, looks).empty());
  // After reset(1080), height() is expected to read 0, the same value that climb records for the
  // top.
  l.reset(1080);
  EXPECT_EQ(l.height(), 0);
}

}  // namespace
}  // namespace tovc::screen
