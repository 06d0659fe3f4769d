// The pipeline's parts behind screen.h: a grabber that captures the screen
// at the preset's frame rate and publishes the newest frame in a one-slot
// mailbox, and a sender that encodes it as H.264 for the video track or, when
// video is not possible, as JPEG still frames; the bitrate rules, the bit
// budget and the statistics.
//
// Threads: the grabber alone calls Grab and the pointer operations; the
// sender alone uses the encoders and SendVideo/SendScreen.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/queue.h"
#include "capture/capture.h"
#include "frames/frames.h"
#include "image/image.h"
#include "screen/screen.h"
#include "screen/state.h"
#include "video/video.h"

namespace tovc::screen {

// One quality preset. fps 0: no limit of its own; capMax 0: no absolute
// bitrate ceiling; fitsLine: a narrow line may make the picture smaller.
struct preset {
  int fps = 0;
  int maxW = 0;
  int maxH = 0;
  double capScale = 1.0;
  int capMax = 0;
  bool fitsLine = false;
  bool operator==(const preset&) const = default;
};

// The presets by the names the console may choose.
extern const std::map<std::string, preset> presets;

// The row of the preset named in `lv`; an unknown name gives "auto".
preset current(const Live& lv);

// The frame-rate limit in force: the preset's when it is above 0 and not
// above the configured limit (below 1 means 30), else the configured limit;
// at most 10 for still frames.
int frameRate(const preset& pr, int configFPS, bool stillFrames);

// The bitrate ceiling for w × h at fps: 0.12 bit per pixel per frame,
// clamped to 1,000,000 … 10,000,000 bits per second.
int VideoBitrateCap(int w, int h, int fps);

// The encoder's first bitrate: the ceiling, held under 90 % of the
// transport's estimate when it has one (2,500,000 when the transport gives
// no estimate at all), never below 250,000.
int startBitrate(int w, int h, int fps, BitrateTarget* bw);

// The bitrate adapt wants for w × h at fps under `pr` and the estimate.
int adaptTarget(const preset& pr, int w, int h, int fps, BitrateTarget* bw);

// Whether moving from `cur` to `want` is worth a SetBitrate: always when
// nothing is set yet (cur 0), else only for a change above 10 %.
bool bitrateWorthChanging(int want, int cur);

// v rounded half up to `decimals` places.
double roundTo(double v, int decimals);

// The console messages of the pipeline.
base::Json shareMsg(bool paused);
base::Json curMsg(const capture::Pointer& p, bool recording);
base::Json curshapeMsg(const capture::PointerShape& s);

// The pipeline's statistics; every operation takes the lock.
class streamStats {
 public:
  void add(double capMs, double encMs, std::int64_t bytes);
  void setCapture(std::string name);
  void setEncoder(std::string name, int w, int h, int fps);
  void setTarget(int bps);
  // The "stats" message for the period `per`; resets the frame and byte
  // counts, keeps the averages.
  base::Json snapshot(base::Clock::duration per);

 private:
  std::mutex mu_;
  double capMs_ = 0;
  double encMs_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t bytes_ = 0;
  std::string encoder_;
  std::string capture_;
  int target_ = 0;
  int w_ = 0, h_ = 0, fps_ = 0;
};

// The bits sent beyond what the bitrate target allows, drained at the
// target's rate. A full frame waits while more than a second's worth is
// owed: pictures the encoder can't fit even at its coarsest (every one new
// noise, which screen-content mode always makes a key frame) then come
// fewer instead of above the target; the sender owes it only for those
// (sender::account). No target (0): nothing waits. When the
// target falls, what is owed is cut to one second of the new target, so
// that a debt run up at the old rate doesn't hold pictures for seconds.
class bitBudget {
 public:
  void spend(std::int64_t bytes, base::Clock::time_point now, int bps);
  // When the next full frame may go: `now` when it may go at once.
  base::Clock::time_point freeAt(base::Clock::time_point now, int bps);
  // Nothing is owed from `now` on.
  void clear(base::Clock::time_point now);

 private:
  void drain(base::Clock::time_point now, int bps);
  double owed_ = 0;  // bits
  int bps_ = 0;      // the target of the last call
  std::optional<base::Clock::time_point> at_;
};

// One captured frame from grabber to sender; `img` belongs to the pool.
struct grabbed {
  std::unique_ptr<image::RGBA> img;
  bool changed = false;
  double capMs = 0;
};

// The one-slot hand-over: the newest frame always wins.
class mailbox {
 public:
  // Puts `f` in and returns the frame it replaced, if any.
  std::optional<grabbed> put(grabbed f);
  std::optional<grabbed> take();
  // Whether a frame waits for the sender.
  bool waiting();
  base::Queue<std::monostate> note{1};  // a frame is waiting

 private:
  std::mutex mu_;
  std::optional<grabbed> f_;
};

// Milliseconds from t0 to now, for the statistics.
inline double msSince(base::Clock::time_point t0, base::Clock::time_point now) {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(now - t0).count()) / 1000;
}

inline constexpr int poolSlots = 4;
inline constexpr std::uint64_t screenBacklogLimit = 2'097'152;
inline constexpr int stillFPS = 10;

// What grabber and sender share.
struct pipeline {
  pipeline(Deps deps, std::shared_ptr<Link> link, bool video);

  Deps d;
  std::shared_ptr<Link> tr;
  mailbox box;
  base::Queue<std::unique_ptr<image::RGBA>> pool{poolSlots};  // null: an empty slot
  std::atomic<bool> useVideo;
  std::atomic<bool> needKey{false};
  std::atomic<int> lineHeight{0};  // the most the line leaves; 0: the preset's own
  streamStats st;

  void status(const std::string& text) const;
  void sendJson(std::string_view label, const base::Json& m) const;  // errors ignored
  void giveBack(std::unique_ptr<image::RGBA> img);
};

// The grabber: one pass per tick or wake-up. It grabs only when the sender
// has taken the frame before (which wakes it), and with a source that
// watches the screen and the pointer it sleeps while nothing changes.
class grabber {
 public:
  explicit grabber(pipeline& p) : p_(p), st_(p.d.timing.republish) {}
  void run(const base::Ctx& ctx);
  // Steps after the wait: pause handling, pointer, capture, publication.
  void pass();
  // After a pass: a grab waits for the sender to take the frame before.
  bool deferred() const { return st_.what() == grabState::doing::deferred; }

 private:
  // What a published picture was made for: video fitted to a preset's
  // largest size, or still frames.
  struct fitting {
    bool video = false;
    int maxW = 0, maxH = 0;
    bool operator==(const fitting&) const = default;
  };
  fitting fittingNow() const;
  void sendPointer();
  grabState::due grabDue(base::Clock::time_point now);
  bool pointerMovedInFrame();
  bool grab(double& capMs);
  void publish(double capMs, bool same);
  void republish();
  std::unique_ptr<image::RGBA> slotFor(const image::Rect& r);
  void put(grabbed f);

  pipeline& p_;
  capture::ChangeWatcher* watcher_ = dynamic_cast<capture::ChangeWatcher*>(p_.d.source.get());
  grabState st_;
  capture::Pointer lastPtr_;   // the pointer last sent; all zero at first
  capture::Pointer framePtr_;  // the pointer when it was last painted into a frame
  std::set<std::uint64_t> shapesSent_;
  // The copy of the last published picture: its pixels, rows packed, its
  // bounds and what it was made for.
  std::vector<std::uint8_t> prev_;
  image::Rect prevBounds_;
  fitting prevFitting_;
  image::RGBA frame_;
  image::RGBA scaled_;
  const image::RGBA* pic_ = nullptr;  // the picture of the current pass
  fitting picFitting_;                // what pic_ was made for
};

// The sender: encodes what the grabber publishes.
class sender {
 public:
  explicit sender(pipeline& p);
  ~sender();
  void run(const base::Ctx& ctx);

  // One event each; run calls them, tests may too.
  void onFrame();
  void onTopoff();
  void onStats();
  // Once a period: the picture height the line leaves (sizeLadder).
  void fitToLine(base::Clock::duration period);
  // `topoff`: a re-encode of the picture sent last.
  bool sendFrame(const image::RGBA& img, double capMs, bool topoff = false);
  void adapt(bool force);
  // When onTopoff is due next, if at all.
  std::optional<base::Clock::time_point> topoffAt() const { return due_.at(); }

 private:
  bool makeEncoder(int w, int h, int fps);
  void account(const std::vector<video::Unit>& units, std::int64_t bytes, base::Clock::time_point t,
               bool topoff);
  bool sendVideo(const image::RGBA& img, double capMs, bool topoff);
  bool sendStill(const image::RGBA& img, double capMs);
  bool repeatLast(const image::RGBA& img, double capMs);
  std::optional<base::Clock::time_point> budgetWait();
  void toJPEG(const std::string& why);
  void closeEncoder();

  pipeline& p_;
  base::Ctx ctx_ = base::Background();  // run's: ends a wait for the line
  BitrateTarget* bw_;
  frames::Encoder jpeg_;
  std::unique_ptr<video::Encoder> venc_;
  int vw_ = 0, vh_ = 0, vfps_ = 0;
  encoderState enc_;
  int curRate_ = 0;
  std::optional<base::Clock::time_point> lastAdapt_;
  base::Clock::time_point start_;
  base::Clock::time_point statAt_;
  base::Clock::time_point lastStat_;
  bitBudget budget_;
  sizeLadder ladder_;
  preset ladderFor_;
  std::int64_t periodBits_ = 0;  // video sent since the last look
  pictureDue due_;               // for last_
  std::unique_ptr<image::RGBA> last_;
};

}  // namespace tovc::screen
