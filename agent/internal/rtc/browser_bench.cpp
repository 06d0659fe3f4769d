// Figures against headless Chromium, for each transport backend:
// data-channel throughput agent→browser (beside Chromium↔Chromium), and
// video frames decoded per second at 720p with the agent's CPU time per
// frame sent.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "rtc/backends_test.h"
#include "rtc/console_peer.h"
#include "rtc/rtc.h"
#include "rtc/test_h264.h"

namespace tovc::rtc {
namespace {

using namespace std::chrono_literals;
using base::Json;

// Each send is 16 KiB, and each burst is 8 << 20 = 8 MiB, so one burst is 512 sends.
constexpr std::size_t messageSize = 16384;
constexpr std::size_t burstBytes = 8 << 20;

// One transport connected to one console page, shared by every benchmark registered for its
// backend. mu guards answered and pending: local candidates are queued until the page has answered
// the offer, then posted in the order they came.
struct Session {
  explicit Session(std::shared_ptr<session::Transport> t) : tr(std::move(t)) {}
  std::shared_ptr<session::Transport> tr;
  std::unique_ptr<testing::ConsolePeer> page;
  std::mutex mu;
  bool answered = false;
  std::vector<Json> pending;

  // Steps in order: page ready, transport started, page answers, queued candidates flushed, answer
  // set, screen channel open, all five channels open in the page, then countOnly. It returns false
  // at the first step that fails.
  bool Connect() {
    page = std::make_unique<testing::ConsolePeer>([this](const Json& c) {
      // The page's end mark (null) is skipped; any candidate that parses goes to the transport.
      if (auto cand = session::CandidateFromJson(c); !c.is_null() && cand) tr->AddCandidate(*cand);
    });
    if (!page->Ready(60s)) return false;
    auto offer = tr->Start(base::Background(), {}, [this](std::optional<session::Candidate> c) {
      // A nullopt from the transport becomes a JSON null, the end-of-candidates mark.
      Json msg{{"t", "candidate"}, {"candidate", c ? session::ToJson(*c) : Json(nullptr)}};
      std::lock_guard lock(mu);
      if (answered) {
        page->Post(msg);
      } else {
        pending.push_back(msg);
      }
    });
    if (!offer) return false;
    auto answer = page->Answer(*offer);
    if (!answer) return false;
    {
      std::lock_guard lock(mu);
      answered = true;
      for (const auto& m : pending) page->Post(m);
    }
    if (!tr->SetAnswer(*answer)) return false;
    auto open = tr->ScreenOpen()->Pop(base::Background(), base::Clock::now() + 30s);
    // ScreenOpen is closed once the channel opens, so only a closed-queue error counts as success;
    // a popped value or any other error fails.
    if (open || !open.error().Is(base::ErrQueueClosed)) return false;
    // Polls up to 100 times at 100 ms, about 10 s, for all five labels.
    for (int i = 0; i < 100; ++i) {
      auto labels = page->Call("openLabels");
      if (labels && labels->size() == 5) return bool(page->Call("countOnly", Json::array({true})));
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Bytes the page has counted on label; 0 when the call fails or returns no object.
  std::uint64_t received(const std::string& label) {
    auto c = page->Call("counters", Json::array({label}));
    return c && c->is_object() ? c->value("bytes", std::uint64_t{0}) : 0;
  }

  // The transport is closed before the page goes.
  ~Session() {
    tr->Close();
    page.reset();
  }
};

// CPU time of the whole process, all threads, in seconds: 2 s and 500000000 ns read as 2.5.
double processCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void DataChannelToBrowser(benchmark::State& state, Session* sess) {
  base::Bytes msg(messageSize, 0x5A);
  // Starts from what the page has already counted, so bytes from earlier runs do not count.
  std::uint64_t target = sess->received("file");
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < burstBytes; sent += messageSize) {
      while (sess->tr->ChannelBuffered("file") > (2u << 20)) std::this_thread::sleep_for(1ms);
      if (!sess->tr->Send("file", msg, false)) {
        state.SkipWithError("send failed");
        return;
      }
    }
    // The timed part includes delivery: polls every 5 ms until the page has counted the whole
    // burst.
    target += burstBytes;
    while (sess->received("file") < target) std::this_thread::sleep_for(5ms);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * burstBytes));
}

void ChromiumToChromium(benchmark::State& state, Session* sess) {
  for (auto _ : state) {
    // The page measures its own loopback rate in bytes per second; the iteration time is
    // burstBytes / rate, so 8 MiB at 80 MiB/s counts as 0.1 s, which needs UseManualTime.
    auto rate = sess->page->Call("loopbackThroughput", Json::array({burstBytes, messageSize}));
    if (!rate || !rate->is_number()) {
      state.SkipWithError("loopback failed");
      return;
    }
    state.SetIterationTime(burstBytes / rate->get<double>());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * burstBytes));
}

// Sends five seconds of pre-encoded 1280×720 video at 30 frames per second
// and counts what Chromium decoded, how long a frame waited in its jitter
// buffer, and the CPU time this process spent (packetising, protecting,
// sending and the stack's threads) per frame.
void VideoDecoded720p(benchmark::State& state, Session* sess) {
  testing::TestH264 enc(1280, 720, 30);
  std::vector<base::Bytes> frames;
  // 150 frames is five seconds at 30 fps, only the first of them a key frame; encoding happens
  // before the loop so it stays out of the CPU figure.
  for (int i = 0; i < 150; ++i) frames.push_back(enc.Next(i == 0));
  auto stat = [sess](const char* name) {
    auto s = sess->page->Call("videoStats");
    return s && s->is_object() ? s->value(name, 0.0) : 0.0;
  };
  auto decoded = [&] { return stat("framesDecoded"); };
  double fps = 0, cpu = 0, jitterMs = 0;
  std::chrono::nanoseconds ts{};
  for (auto _ : state) {
    double before = decoded();
    double delayBefore = stat("jitterBufferDelay"), emittedBefore = stat("jitterBufferEmittedCount");
    double cpuBefore = processCPUSeconds();
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Frame i is due at start + i × 33.333 ms, and ts keeps growing across iterations, so the
      // stream's timestamps never go back.
      std::this_thread::sleep_until(start + i * 33'333'333ns);
      ts += 33'333'333ns;
      sess->tr->SendVideo(base::Background(), frames[i], ts);
    }
    // CPU per frame is taken before the 300 ms wait, so the tail is not counted.
    cpu = (processCPUSeconds() - cpuBefore) / static_cast<double>(frames.size());
    std::this_thread::sleep_for(300ms);  // the last frames in flight
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The elapsed time includes the 300 ms tail: 150 frames decoded in about 5.3 s read as about
    // 28 fps.
    fps = (decoded() - before) / secs;
    double emitted = stat("jitterBufferEmittedCount") - emittedBefore;
    // jitterBufferDelay is a running total in seconds; its growth divided by the frames emitted
    // gives the mean wait, times 1000 for milliseconds.
    if (emitted > 0) jitterMs = (stat("jitterBufferDelay") - delayBefore) / emitted * 1000;
  }
  // The counters hold the last iteration's values only.
  state.counters["decoded_fps"] = fps;
  state.counters["jitter_buffer_ms"] = jitterMs;
  state.counters["sent_fps"] = 30;
  state.counters["cpu_ms_per_frame"] = cpu * 1000;
}

}  // namespace
}  // namespace tovc::rtc

// Each backend is connected before its benchmarks are registered, and a failed connection ends the
// run with status 1. The sessions stay in the vector until every benchmark has run, and the
// Chromium-only figure uses the first session's page.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::unique_ptr<tovc::rtc::Session>> sessions;
  for (const auto& b : tovc::rtc::testing::Backends()) {
    auto s = std::make_unique<tovc::rtc::Session>(b.make());
    if (!s->Connect()) {
      std::fprintf(stderr, "%s: could not connect to the console page\n", b.name.c_str());
      return 1;
    }
    benchmark::RegisterBenchmark((b.name + "/DataChannelToBrowser/16KiB").c_str(),
                                 tovc::rtc::DataChannelToBrowser, s.get())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    // One iteration only: a single five-second run of video.
    benchmark::RegisterBenchmark((b.name + "/VideoDecoded/1280x720").c_str(), tovc::rtc::VideoDecoded720p,
                                 s.get())
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    sessions.push_back(std::move(s));
  }
  benchmark::RegisterBenchmark("ChromiumToChromium/16KiB", tovc::rtc::ChromiumToChromium,
                               sessions.front().get())
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
