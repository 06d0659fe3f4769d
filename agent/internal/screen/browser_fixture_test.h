// The screen pipeline between the test's Xvfb screen and the console page in
// headless Chromium, over the real transport: one fixture for the browser
// scenarios. The page's data-channel messages are collected as they come, so
// that a test can wait for one and still count them all afterwards. The
// fixture's operations are for the test's thread; only the candidate
// plumbing runs on the transport's and the page reader's threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "rtc/console_peer.h"
#include "screen/fakes_test.h"
#include "screen/pipeline.h"
#include "screen/x11_draw_test.h"
#include "session/transport.h"

namespace tovc::screen::testing {

using session::Candidate;
using session::Transport;

struct colour {
  int r = 0, g = 0, b = 0;
  unsigned long rgb() const { return static_cast<unsigned long>(r << 16 | g << 8 | b); }
};

inline constexpr colour red{255, 0, 0}, green{0, 192, 0}, blue{0, 0, 255}, grey{128, 128, 128};

// Whether the page's pixel [r, g, b] is `c`, give or take the codec's error.
bool looksLike(const Json& px, colour c);

// Fills the whole screen with a new colour about 40 times a second, from a
// thread (and X connection) of its own until it goes out of scope; no two
// colours in a row are alike, so every frame the grabber takes has changed.
class animation {
 public:
  animation();

 private:
  std::jthread thread_;
};

// The real encoder behind a wrapper that tests override to break it.
class forwardingEncoder : public video::Encoder, public video::BitrateSetter, public video::Named {
 public:
  explicit forwardingEncoder(std::unique_ptr<video::Encoder> inner) : inner_(std::move(inner)) {}
  base::Result<std::vector<video::Unit>> Encode(const image::RGBA& img,
                                                std::chrono::nanoseconds ts) override {
    return inner_->Encode(img, ts);
  }
  void ForceKeyframe() override { inner_->ForceKeyframe(); }
  base::Status Close() override { return inner_->Close(); }
  void SetBitrate(int bps) override {
    if (auto* s = dynamic_cast<video::BitrateSetter*>(inner_.get())) s->SetBitrate(bps);
  }
  std::string Name() const override {
    auto* n = dynamic_cast<const video::Named*>(inner_.get());
    return n ? n->Name() : "H.264";
  }

 protected:
  std::unique_ptr<video::Encoder> inner_;
};

// A factory that makes the real encoder wrapped in W(encoder, args...).
template <class W, class... Args>
NewVideoFunc wrappedH264(Args... args) {
  return [=](video::Options o) -> base::Result<std::unique_ptr<video::Encoder>> {
    auto e = video::NewH264(o);
    if (!e) return std::unexpected(e.error());
    return std::make_unique<W>(std::move(*e), args...);
  };
}

class PipelineBrowser : public ::testing::Test {
 protected:
  PipelineBrowser();
  void SetUp() override;
  // Stops the pipeline, then closes the transport, then the page, so that
  // nothing reaches a transport or page that is gone.
  void TearDown() override;

  // Offers, has the page answer (its video section `video` when not empty,
  // e.g. "inactive") and trickles candidates both ways.
  void Connect(const std::string& video = "");
  // Runs Run with deps_ until the test ends.
  void Start();

  // Polls the page until the picture (video or the last still frame) at
  // (fx, fy) looks like `c`.
  bool videoShows(colour c, double fx = 0.25, double fy = 0.25);
  bool stillShows(colour c, double fx = 0.25, double fy = 0.25);
  // Polls the page until its decoded video is w × h.
  bool decodesAt(int w, int h);
  // The size × size pixels around (fx, fy) of the video; empty before the
  // first frame.
  std::vector<Json> videoArea(double fx, double fy, int size);
  // The page's inbound video statistics (framesDecoded, keyFramesDecoded,
  // frameWidth, frameHeight, pliCount, timestamp in ms); empty before video.
  Json videoStats();
  // The page's video statistics once framesDecoded has held still for a
  // second: frames already sent may still be decoding on a slow machine.
  Json settledVideoStats();
  // Reassembled still frames: received, shownID, width, height, bad, now (ms).
  Json stillStats();
  // Calls window.tovc[fn](...args) in the page.
  Json call(const std::string& fn, Json args = Json::array());
  // Polls `pred` every 50 ms for at most `limit`.
  bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 20s);

  // Where the next collected message will stand; pass it as `from`.
  std::size_t mark();
  // The JSON messages of type `t` on `label` collected at or after `from`.
  std::vector<Json> received(const std::string& label, const std::string& t, std::size_t from = 0);
  // Waits for a message of type `t` on `label` at or after `from` that
  // satisfies `pred`.
  std::optional<Json> awaitMsg(
      const std::string& label, const std::string& t, std::size_t from,
      const std::function<bool(const Json&)>& pred = [](const Json&) { return true; },
      std::chrono::seconds limit = 10s);
  // Waits until `n` "stats" messages arrived after `from` and returns the
  // last; the pipeline's one-second clock.
  Json statsAfter(std::size_t from, std::size_t n);

  // What the page took in over two of the pipeline's statistics periods
  // while the screen changed all the time: the growth of the page's counter
  // `counter` of `fn` (videoStats/framesDecoded, stillStats/received) over
  // `secs` by the page's clock `clock` (ms), and the periods' statistics.
  struct pictureRate {
    double pictures = 0;
    double secs = 0;
    std::vector<Json> stats;
  };
  pictureRate rateWhileAnimating(const std::string& fn, const std::string& counter, const std::string& clock);
  // Whether `r` stays within `fps` pictures a second. A picture delayed
  // across either end of the measured stretch counts there: one each end.
  static bool withinRate(const pictureRate& r, int fps) { return r.pictures <= fps * r.secs + 2; }

  screen scr_;
  statusLog statuses_;
  Deps deps_;
  std::shared_ptr<Transport> tr_;
  std::unique_ptr<rtc::testing::ConsolePeer> page_;

 private:
  struct pageMsg {
    std::string label;
    Json body;
  };
  bool shows(const std::string& fn, colour c, double fx, double fy);
  // Moves what the page reported into msgs_, waiting at most until `until`
  // for the first event.
  void collect(base::Clock::time_point until);
  void toPage(std::optional<Candidate> c);
  void post(const std::optional<Candidate>& c);

  std::vector<pageMsg> msgs_;
  std::mutex candMu_;
  bool answered_ = false;
  std::vector<std::optional<Candidate>> unsent_;
  std::unique_ptr<runningPipeline> run_;
};

}  // namespace tovc::screen::testing
