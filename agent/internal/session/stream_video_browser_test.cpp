// The pipeline against real Chromium: what is drawn on the Xvfb screen shows
// up in the console page's video, through the real transport and OpenH264.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "capture/capture.h"
#include "rtc/console_peer.h"
#include "rtc/rtc.h"
#include "session/pipeline_fakes_test.h"
#include "session/pipeline_x11_draw_test.h"
#include "session/stream_video.h"

namespace tovc::session::testing {
namespace {

// Closes the transport before the page goes away, so that no late
// candidate reaches a closed page.
struct closer {
  std::shared_ptr<Transport> tr;
  ~closer() { (void)tr->Close(); }
};

TEST(PipelineBrowser, TheScreenReachesTheConsolesVideo) {
  screen scr;
  ASSERT_TRUE(scr.ok());
  scr.fill(0xff0000, 0, 0, 4000, 4000);

  auto tr = rtc::New();
  rtc::testing::ConsolePeer page([&tr](const Json& c) {
    if (c.is_null()) return;
    if (auto cand = CandidateFromJson(c)) (void)tr->AddCandidate(*cand);
  });
  closer closeFirst{tr};
  ASSERT_TRUE(page.Ready(60s)) << "console page did not start (npm ci in tools/console?)";

  std::mutex mu;
  bool answered = false;
  std::vector<std::optional<Candidate>> unsent;
  auto post = [&page](const std::optional<Candidate>& c) {
    page.Post({{"t", "candidate"}, {"candidate", c ? ToJson(*c) : Json(nullptr)}});
  };
  auto offer = tr->Start({}, [&](std::optional<Candidate> c) {
    std::lock_guard lock(mu);
    if (answered) {
      post(c);
    } else {
      unsent.push_back(std::move(c));
    }
  });
  ASSERT_TRUE(offer) << offer.error().Text();
  auto answer = page.Answer(*offer);
  ASSERT_TRUE(answer) << answer.error().Text();
  {
    std::lock_guard lock(mu);
    answered = true;
    for (const auto& c : unsent) post(c);
  }
  ASSERT_TRUE(tr->SetAnswer(*answer));

  screenDeps d;
  d.source = capture::NewNative();
  d.lv = std::make_shared<live>();
  d.has = [](const std::string& p) { return p == "view"; };
  d.newVideo = [](video::Options o) { return video::NewH264(o); };
  ASSERT_TRUE(d.source);
  runningPipeline run(tr, d);

  // Away from the centre, where the pointer is painted.
  auto shows = [&page](int r, int g, int b) {
    return waitFor(
        [&] {
          auto px = page.Call("videoPixel", Json::array({0.25, 0.25}));
          if (!px || !px->is_array() || px->size() != 3) return false;
          return std::abs((*px)[0].get<int>() - r) < 40 && std::abs((*px)[1].get<int>() - g) < 40 &&
                 std::abs((*px)[2].get<int>() - b) < 40;
        },
        30s);
  };
  EXPECT_TRUE(shows(255, 0, 0)) << "red never reached the console";
  scr.fill(0x00c000, 0, 0, 4000, 4000);
  EXPECT_TRUE(shows(0, 192, 0)) << "the change to green never reached the console";
  auto stats = page.Call("videoStats");
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats).value("frameWidth", 0), 1280);
}

}  // namespace
}  // namespace tovc::session::testing
