// The state grabber and sender keep from one event to the next, each as one
// type with named transitions: what the grabber is doing and when it passes
// next (grabState), what the sender owes its last picture (pictureDue),
// what its encoder has made and is owed (encoderState) and the picture size a
// narrow line leaves (sizeLadder). They act on nothing;
// grabber and sender ask them and act.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/context.h"
#include "screen/screen.h"

namespace tovc::screen {

// A watched source is grabbed on every this many republishes of a still
// screen: some programs draw without the change events (GL clients).
inline constexpr int republishesPerGrab = 3;

// What the grabber is doing between passes, and the times it keeps: when
// the next pass is due, the last pass, the last picture published, and the
// republishes from its copy since the last grab.
class grabState {
 public:
  // Paused; idle until the next republish or a wake-up; waiting for the
  // sender to take its frame (deferred); or passing at the frame rate.
  enum class doing { grabbing, paused, idle, deferred };
  // What a pass of a watched source does.
  enum class due { nothing, grab, republish };

  explicit grabState(base::Clock::duration republish) : republish_(republish) {}

  doing what() const { return doing_; }
  base::Clock::time_point nextPass() const { return next_; }
  // Whether a picture is held to compare a grab with and to republish:
  // none before the first and none after a pause.
  bool hasCopy() const { return hasCopy_; }
  // Whether the last picture is a republish period old.
  bool republishDue(base::Clock::time_point now) const;

  // From `now` on, a pass every `period`.
  void rate(base::Clock::time_point now, base::Clock::duration period);
  // The tick came at `now`: a pass runs.
  void ticked(base::Clock::time_point now);
  // A wake-up at `now`; true when a pass runs now. A change is grabbed at
  // once, but not sooner than a period after the last pass; a key frame
  // asked for never waits, nor a grab deferred until the sender took its
  // frame (that frame is a period old).
  bool woken(base::Clock::time_point now, bool keyWanted, bool senderTook);

  // A pass found sharing paused; true on the first such pass.
  bool paused();
  // A pass runs with sharing on: what the last one found is over. True
  // right after a pause: the copy is gone, the next picture counts as new.
  bool resumed();
  // The sender hasn't taken the last frame yet: no grab until it has.
  void deferred() { doing_ = doing::deferred; }
  // Nothing to grab or republish: idle until the next republish, unless
  // the pointer is moving (its next move is looked at on the next tick).
  void nothingDue(bool pointerMoving);
  // A picture went into the mailbox at `now`, grabbed or republished.
  void published(base::Clock::time_point now);

  // Whether the pointer is to be looked at: always when its moves are not
  // reported (`unreported`), after a move, and with each republish (a warp
  // makes no event). It stays so until pointerLooked.
  bool pointerDue(bool unreported, bool moved, base::Clock::time_point now);
  // The pointer was looked at for the frame; whether it was due.
  bool pointerLooked();

  // What a pass of a watched source does at `now`: a grab for a reason
  // (a change, a key frame, the pointer moved in the frame, a new fitting)
  // or when no copy is held; else, once the picture is a republish period
  // old, a republish from the copy, every few of them a grab.
  due watched(bool reason, base::Clock::time_point now);
  // Whether a grabbed picture goes: a changed one always, an unchanged one
  // for a key frame or when a republish is due.
  bool publishes(bool same, bool keyWanted, base::Clock::time_point now) const;

 private:
  base::Clock::duration republish_;
  base::Clock::duration period_{};
  base::Clock::time_point next_;
  doing doing_ = doing::grabbing;
  bool hasCopy_ = false;
  bool pointerDue_ = true;
  int republishes_ = 0;
  std::optional<base::Clock::time_point> lastPass_;
  std::optional<base::Clock::time_point> lastPush_;
};

// What the sender still owes the last picture it took, and when its timer
// fires for it: nothing; the picture itself, changed and waiting for the
// budget (held); or re-encodes that let the encoder sharpen a changed
// picture (top-offs, three of them).
class pictureDue {
 public:
  enum class owes { nothing, picture, topoffs };
  owes what() const { return what_; }
  int topoffsLeft() const { return left_; }
  std::optional<base::Clock::time_point> at() const { return at_; }

  // A changed picture went out at `now`: its top-offs follow.
  void sent(base::Clock::time_point now, const Timing& t);
  // A changed picture waits for the budget until `free`.
  void held(base::Clock::time_point free);
  // Whatever is owed waits until `until` (the budget, or a look at it).
  void wait(base::Clock::time_point until) { at_ = until; }
  // The timer fired; the sender then settles what is owed.
  void fired() { at_.reset(); }
  // A top-off went out at `now`.
  void toppedOff(base::Clock::time_point now, const Timing& t);

 private:
  owes what_ = owes::nothing;
  int left_ = 0;
  std::optional<base::Clock::time_point> at_;
};

// What the sender's video encoder has made and is owed: whether it was
// asked for a key frame since its last picture, the run of key frames it
// made itself, whether its last picture went out whole (so that it can be
// repeated), and the sends that failed in a row.
class encoderState {
 public:
  // What the last picture means for the bit budget. The encoder's rate
  // control carries P frames and the key frames asked of it, so those clear
  // what is owed: holding pictures back for them is what lets a scrolling
  // screen move so far that the next picture is new all over, which
  // screen-content mode makes a key frame, whose debt holds the next one
  // again. A run of key frames the encoder made itself (every picture new,
  // as noise) is what it can't fit: from the second on, those are owed. A
  // top-off says nothing about the motion, nor does the first key frame of
  // such a run.
  enum class budget { unchanged, cleared, owed };
  // How a picture or a repeat went out: whole, with nothing to send, or cut
  // short by a failed send.
  enum class went { whole, empty, failed };

  budget forBudget() const { return budget_; }
  bool repeatable() const { return repeatable_; }
  // Ten sends failed in a row: video is given up.
  bool failing() const { return fails_ >= 10; }

  // The encoder was asked for a key frame.
  void keyAsked() { keyAsked_ = true; }
  // It made a picture (a top-off: the last one again), a key frame or not.
  void made(bool key, bool topoff);
  // A picture or a repeat went out.
  void sent(went w);
  // The encoder is gone; a new one has nothing to repeat.
  void closed() { repeatable_ = false; }

 private:
  budget budget_ = budget::unchanged;
  bool keyAsked_ = false;
  int unaskedKeys_ = 0;
  bool repeatable_ = false;
  int fails_ = 0;
};

// The picture height a narrow line leaves, for the preset that leaves the
// size to the line ("auto"). At 1 Mbit/s a whole new 1080p screen is seconds
// of the line even at the coarsest quantiser, so its pictures come a few a
// second; fewer pixels make more of them. The rungs are the preset's height,
// then 720 and 540 below it. Looked at once a statistics period with the
// estimate and what the video sent against its target:
// - down, to the highest rung the estimate carries (else the lowest), when
//   the estimate is under what the rung needs and the encoder overshot its
//   target by more than 5 % for two periods running (it can't make the
//   picture that small; the pacer holds what it sends to the estimate, 11 %
//   above the target);
// - up to the highest rung the estimate carries when it has carried the
//   rung above for three periods, or one rung on a trial after a while in
//   which the video used less than half its target: the estimate grows only
//   with what is sent, so a small picture alone would never lift it (one
//   that uses its target lifts it if the line has room). A trial undone
//   within its first seconds makes the next wait twice as long.
class sizeLadder {
 public:
  explicit sizeLadder(int top = 0) { reset(top); }
  // A new top (the preset's height; 0: no rungs below it); from the top.
  void reset(int top);
  // The height of the rung; 0 at the top (the preset's own size).
  int height() const { return rung_ == 0 ? 0 : rungs_[rung_]; }
  // One period's look at `now`; true when the rung changed.
  bool looked(base::Clock::time_point now, int estimate, std::int64_t sentBits, std::int64_t targetBits);
  // The estimate (bit/s) that carries pictures `h` high at 16:9.
  static int need(int h);

 private:
  std::size_t carried(int estimate, std::size_t otherwise) const;
  bool step(std::size_t to, base::Clock::time_point now);

  std::vector<int> rungs_;
  std::size_t rung_ = 0;
  int downRun_ = 0, upRun_ = 0;
  bool lastUp_ = false;
  std::optional<base::Clock::time_point> steppedAt_, lastBusy_;
  base::Clock::duration trialWait_{};
};

}  // namespace tovc::screen
