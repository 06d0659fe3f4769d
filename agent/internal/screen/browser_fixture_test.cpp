/*
 * Implements the browser fixture. The constructor wires a native capture source and the real H.264
 * encoder factory into deps_ beside a new transport. SetUp opens the console page and hands the
 * page's candidates to the transport, and Connect exchanges offer and answer while holding the
 * transport's own candidates until the page has answered. Query helpers call functions in the page
 * and poll them through eventually. Page events are decoded into msgs_, which mark, received,
 * awaitMsg and statsAfter address by index, so a test can wait from a mark and still count
 * everything afterwards.
 */
#include "screen/browser_fixture_test.h"

#include <cstdlib>
#include <thread>

#include "base/base64.h"
#include "capture/capture.h"
#include "rtc/rtc.h"

namespace tovc::screen::testing {

// Each channel must lie within 39 of the wanted value: 230 matches red's 255 (off by 25), but 210
// does not (off by 45). Anything other than a three-element array fails.
bool looksLike(const Json& px, colour c) {
  if (!px.is_array() || px.size() != 3) return false;
  const auto near = [](const Json& v, int want) {
    return v.is_number() && std::abs(v.get<int>() - want) < 40;
  };
  return near(px[0], c.r) && near(px[1], c.g) && near(px[2], c.b);
}

animation::animation()
    : thread_([](std::stop_token stop) {
        screen scr;
        // The jthread destructor requests a stop, so the loop ends when the animation goes out of
        // scope.
        for (unsigned long i = 1; !stop.stop_requested(); ++i) {
          // Successive i give different masked values because the multiplier is nonzero and below
          // 2^24. With a 25 ms sleep this makes about 40 fills a second.
          scr.fill(i * 0x1f3f5f & 0xffffff, 0, 0, 4000, 4000);
          std::this_thread::sleep_for(25ms);
        }
      }) {}

PipelineBrowser::PipelineBrowser()
    : deps_(viewingDeps(capture::NewNative(), std::make_shared<Live>(), statuses_)), tr_(rtc::New()) {
  // Tests may replace this factory again before Start, since the pipeline reads deps_ only then.
  deps_.newVideo = [](video::Options o) { return video::NewH264(o); };
}

void PipelineBrowser::SetUp() {
  ASSERT_TRUE(scr_.ok()) << "no X display";
  ASSERT_TRUE(deps_.source) << "no screen source";
  scr_.pointTo(1910, 1075);  // out of the way of the pixels that tests read
  page_ = std::make_unique<rtc::testing::ConsolePeer>([this](const Json& c) {
    // A null end-of-candidates from the page is not passed on to the transport.
    if (c.is_null()) return;
    if (auto cand = session::CandidateFromJson(c)) (void)tr_->AddCandidate(*cand);
  });
  ASSERT_TRUE(page_->Ready(60s)) << "console page did not start (npm ci in tools/console?)";
}

void PipelineBrowser::TearDown() {
  run_.reset();
  (void)tr_->Close();
  page_.reset();
}

void PipelineBrowser::post(const std::optional<Candidate>& c) {
  // A null candidate is posted as JSON null.
  page_->Post({{"t", "candidate"}, {"candidate", c ? ToJson(*c) : Json(nullptr)}});
}

// Candidates wait until the page has the offer.
void PipelineBrowser::toPage(std::optional<Candidate> c) {
  // This lock pairs with the flush in Connect. A candidate arriving on the transport's thread is
  // either queued before the flush or posted after answered_ is set, so none is lost or sent
  // early.
  std::lock_guard lock(candMu_);
  if (answered_) {
    post(c);
  } else {
    unsent_.push_back(std::move(c));
  }
}

void PipelineBrowser::Connect(const std::string& video) {
  auto offer =
      tr_->Start(base::Background(), {}, [this](std::optional<Candidate> c) { toPage(std::move(c)); });
  ASSERT_TRUE(offer) << offer.error().Text();
  auto answer = page_->Answer(*offer, video);
  ASSERT_TRUE(answer) << answer.error().Text();
  {
    std::lock_guard lock(candMu_);
    answered_ = true;
    // Queued candidates go out in the order the transport produced them.
    for (const auto& c : unsent_) post(c);
    unsent_.clear();
  }
  auto set = tr_->SetAnswer(*answer);
  ASSERT_TRUE(set) << set.error().Text();
}

void PipelineBrowser::Start() { run_ = std::make_unique<runningPipeline>(tr_, deps_); }

Json PipelineBrowser::call(const std::string& fn, Json args) {
  auto r = page_->Call(fn, std::move(args));
  EXPECT_TRUE(r) << r.error().Text();
  // A failed call marks the test failed but carries on with null Json, which the callers treat as
  // no data.
  return r ? *r : Json();
}

bool PipelineBrowser::eventually(const std::function<bool()>& pred, std::chrono::seconds limit) {
  auto until = base::Clock::now() + limit;
  while (!pred()) {
    // The deadline is checked only after a false predicate, so pred runs at least once.
    if (base::Clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool PipelineBrowser::shows(const std::string& fn, colour c, double fx, double fy) {
  return eventually([&] { return looksLike(call(fn, Json::array({fx, fy})), c); });
}

bool PipelineBrowser::videoShows(colour c, double fx, double fy) { return shows("videoPixel", c, fx, fy); }
bool PipelineBrowser::stillShows(colour c, double fx, double fy) { return shows("stillPixel", c, fx, fy); }

bool PipelineBrowser::decodesAt(int w, int h) {
  return eventually([&] {
    auto s = videoStats();
    return s.value("frameWidth", 0) == w && s.value("frameHeight", 0) == h;
  });
}

std::vector<Json> PipelineBrowser::videoArea(double fx, double fy, int size) {
  auto a = call("videoArea", Json::array({fx, fy, size}));
  return a.is_array() ? a.get<std::vector<Json>>() : std::vector<Json>{};
}

Json PipelineBrowser::videoStats() {
  auto s = call("videoStats");
  return s.is_object() ? s : Json::object();
}

Json PipelineBrowser::settledVideoStats() {
  auto last = videoStats();
  // Each poll sleeps a second, then compares with the previous reading. Two readings without
  // framesDecoded both default to -1 and count as settled. Past the limit, the latest reading is
  // returned anyway.
  eventually([&] {
    std::this_thread::sleep_for(1s);
    auto now = videoStats();
    const bool still = now.value("framesDecoded", -1) == last.value("framesDecoded", -1);
    last = now;
    return still;
  });
  return last;
}

Json PipelineBrowser::stillStats() {
  auto s = call("stillStats");
  return s.is_object() ? s : Json::object();
}

void PipelineBrowser::collect(base::Clock::time_point until) {
  auto first = page_->Events().Pop(base::Background(), until);
  if (!first) return;
  // After the first event, whatever is already queued is drained without waiting.
  for (std::optional<Json> ev = std::move(*first); ev; ev = page_->Events().TryPop()) {
    // Only text messages whose base64 data parses to a JSON object are kept; the rest are dropped
    // silently.
    if (ev->value("t", "") != "msg" || !ev->value("text", false)) continue;
    auto data = base::DecodeStd(ev->value("data", ""));
    if (!data) continue;
    auto body =
        base::ParseObject(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (body) msgs_.push_back({ev->value("label", ""), std::move(*body)});
  }
}

std::size_t PipelineBrowser::mark() {
  collect(base::Clock::now());
  return msgs_.size();
}

std::vector<Json> PipelineBrowser::received(const std::string& label, const std::string& t,
                                            std::size_t from) {
  collect(base::Clock::now());
  std::vector<Json> out;
  for (std::size_t i = from; i < msgs_.size(); ++i) {
    if (msgs_[i].label == label && msgs_[i].body.value("t", "") == t) out.push_back(msgs_[i].body);
  }
  return out;
}

std::optional<Json> PipelineBrowser::awaitMsg(const std::string& label, const std::string& t,
                                              std::size_t from, const std::function<bool(const Json&)>& pred,
                                              std::chrono::seconds limit) {
  auto until = base::Clock::now() + limit;
  // i persists across collects, so each message is tested once. With from = 3 and three messages
  // held, the loop waits for a fourth.
  for (std::size_t i = from;; ++i) {
    while (i >= msgs_.size()) {
      if (base::Clock::now() >= until) return std::nullopt;
      auto had = msgs_.size();
      collect(until);
      // If nothing new came and the queue is closed, no further message can arrive.
      if (msgs_.size() == had && page_->Events().Closed()) return std::nullopt;  // the page is gone
    }
    const auto& m = msgs_[i];
    if (m.label == label && m.body.value("t", "") == t && pred(m.body)) return m.body;
  }
}

Json PipelineBrowser::statsAfter(std::size_t from, std::size_t n) {
  std::vector<Json> stats;
  eventually(
      [&] {
        collect(base::Clock::now() + 200ms);
        stats = received("ctl", "stats", from);
        return stats.size() >= n;
      },
      std::chrono::seconds(n + 5));
  EXPECT_GE(stats.size(), n) << "statistics stopped";
  return stats.empty() ? Json::object() : stats.back();
}

PipelineBrowser::pictureRate PipelineBrowser::rateWhileAnimating(const std::string& fn,
                                                                 const std::string& counter,
                                                                 const std::string& clock) {
  animation anim;
  auto from = mark();
  // One stats period after the animation starts, so measuring begins at a settled rate.
  statsAfter(from, 1);  // the rate settles
  auto before = call(fn);
  auto statsFrom = mark();
  statsAfter(statsFrom, 2);
  auto after = call(fn);
  // If either call failed, a zero rate with no statistics is returned.
  if (!before.is_object() || !after.is_object()) return {};
  // The page clock is in ms: readings of 5000 and 7100 give 2.1 s.
  return {after.value(counter, 0.0) - before.value(counter, 0.0),
          (after.value(clock, 0.0) - before.value(clock, 0.0)) / 1000, received("ctl", "stats", statsFrom)};
}

}  // namespace tovc::screen::testing
