// The pipeline's per-frame work on a real X server: X11 capture, fitting to
// a preset, what the grabber does to publish a frame (the comparison with the
// previous one and the copies into a pooled buffer and into `prev`) and
// OpenH264 encoding, on a still, a busy or a watched desktop. Run it on Xvfb
// of the size to measure (TOVC_XVFB_SIZE with scripts/with-xvfb.sh).
// Counters: fps (frames per wall-clock second), CPU per frame (process CPU,
// every thread; also per stage), and the bitrate the stream would have at
// the preset's rate.
//
// `screen_pipeline_bench --animate` instead draws a busy desktop on the
// screen until it is killed, for the "watched" cases and for other programs
// (GStreamer) to capture the same pictures: scripts/bench-pipeline.sh.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "screen/pipeline.h"
#include "screen/x11_draw_test.h"
#include "video/pixels.h"
#include "video/testimage.h"

// Xlib last: its macros (Status, None, Bool) must not meet the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovc::screen {
namespace {

const char* presetNames[] = {"auto", "sharp", "smooth", "low"};
const char* contentNames[] = {"still", "busy", "watched"};

double processCPUms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Process CPU per stage, summed over the run.
class stageClock {
 public:
  void start() { at_ = processCPUms(); }
  void lap(double& total) {
    const double now = processCPUms();
    total += now - at_;
    at_ = now;
  }

 private:
  double at_ = 0;
};

// What the grabber does with each grabbed picture besides scaling it: compare
// it with the previous one and copy it into a pooled buffer and into `prev`.
bool publishCopies(const image::RGBA& pic, image::RGBA& slot, std::vector<std::uint8_t>& prev) {
  const std::size_t row = std::size_t(pic.Width()) * 4;
  bool same = prev.size() == row * std::size_t(pic.Height());
  for (int y = pic.Bounds().min.y; same && y < pic.Bounds().max.y; ++y) {
    same = std::memcmp(prev.data() + row * std::size_t(y - pic.Bounds().min.y), pic.Row(y), row) == 0;
  }
  if (slot.Bounds() != pic.Bounds()) slot.Reset(pic.Bounds());
  prev.resize(row * std::size_t(pic.Height()));
  for (int y = pic.Bounds().min.y; y < pic.Bounds().max.y; ++y) {
    std::memcpy(slot.Row(y), pic.Row(y), row);
    std::memcpy(prev.data() + row * std::size_t(y - pic.Bounds().min.y), pic.Row(y), row);
  }
  return same;
}

// range(0): preset index; range(1): 0 a still desktop, 1 a busy one (a square
// moves every frame, drawn by the bench), 2 whatever another program draws
// (--animate).
void BM_CaptureScaleEncode(benchmark::State& state) {
  const preset& pr = presets.at(presetNames[state.range(0)]);
  const int content = int(state.range(1));
  testing::screen scr;
  auto src = capture::NewNative();
  if (!src || !scr.ok() || !src->Open()) {
    state.SkipWithError("no X display");
    return;
  }
  if (content != 2) {
    scr.fill(0x336699, 0, 0, 4000, 4000);
    scr.fill(0xeeeeee, 100, 100, 600, 400);
  }
  image::RGBA frame, scaled, slot;
  std::vector<std::uint8_t> prev;
  if (!src->Grab(frame)) {
    state.SkipWithError("grab failed");
    return;
  }
  auto [w, h] = video::FitSize(frame.Width(), frame.Height(), pr.maxW, pr.maxH);
  int fps = frameRate(pr, 0, false);
  const int bitrate = adaptTarget(pr, w, h, fps, nullptr);
  auto enc = video::NewH264({w, h, fps, bitrate});
  if (!enc) {
    state.SkipWithError("no encoder");
    return;
  }
  std::int64_t bytes = 0, frames = 0, unchanged = 0;
  double grabMs = 0, scaleMs = 0, publishMs = 0, encodeMs = 0;
  stageClock clock;
  for (auto _ : state) {
    if (content == 1) {
      int x = int(frames * 37 % (frame.Width() - 200)), y = int(frames * 23 % (frame.Height() - 200));
      scr.fill(0x10000 * std::uint32_t(frames % 255) + 0x8040, x, y, 200, 200);
    }
    clock.start();
    if (!src->Grab(frame)) continue;
    clock.lap(grabMs);
    const auto& pic = video::ScaleInto(scaled, frame, w, h);
    clock.lap(scaleMs);
    unchanged += publishCopies(pic, slot, prev);
    clock.lap(publishMs);
    auto ts = std::chrono::nanoseconds(std::chrono::seconds(1)) / fps * frames;
    auto units = (*enc)->Encode(slot, ts);
    clock.lap(encodeMs);
    if (units) {
      for (const auto& u : *units) bytes += std::int64_t(u.size());
    }
    frames++;
  }
  (void)(*enc)->Close();
  (void)src->Close();
  const double n = frames ? double(frames) : 1;
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["kbps_at_preset_fps"] = double(bytes) * 8 * fps / n / 1000;
  state.counters["grab_ms"] = grabMs / n;
  state.counters["scale_ms"] = scaleMs / n;
  state.counters["publish_ms"] = publishMs / n;
  state.counters["encode_ms"] = encodeMs / n;
  state.counters["unchanged"] = double(unchanged) / n;
  state.counters["bitrate"] = bitrate;
  state.SetLabel(std::string(presetNames[state.range(0)]) + " " + std::to_string(w) + "x" +
                 std::to_string(h) + " " + contentNames[content]);
}

BENCHMARK(BM_CaptureScaleEncode)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Args({0, 2})
    ->Args({2, 2})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// --- the animated desktop ----------------------------------------------------

constexpr int kAnimateFPS = 60;
constexpr int kLine = 18;  // one line of the test picture's text

// An X image over `img`'s pixels, converted to the screen's B, G, R, X order.
struct screenImage {
  std::vector<std::uint8_t> bgra;
  XImage* img = nullptr;
  screenImage(Display* dpy, const image::RGBA& rgba) : bgra(std::size_t(rgba.Stride()) * rgba.Height()) {
    capture::SwapBGRA(bgra, {rgba.Data(), bgra.size()});  // the swap is its own inverse
    const int scr = DefaultScreen(dpy);
    img = XCreateImage(dpy, DefaultVisual(dpy, scr), unsigned(DefaultDepth(dpy, scr)), ZPixmap, 0,
                       reinterpret_cast<char*>(bgra.data()), unsigned(rgba.Width()), unsigned(rgba.Height()),
                       32, rgba.Stride());
  }
  ~screenImage() {
    if (!img) return;
    img->data = nullptr;  // ours, not Xlib's
    XDestroyImage(img);
  }
  screenImage(const screenImage&) = delete;
  screenImage& operator=(const screenImage&) = delete;
};

// A desktop with two windows of text; the middle of the screen scrolls by
// one line of text per frame, kAnimateFPS frames a second, until killed.
int animate() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  const int scr = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, scr);
  const int w = DisplayWidth(dpy, scr), h = DisplayHeight(dpy, scr);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  screenImage desk(dpy, video::testing::DesktopPicture(w, h, 0));
  screenImage tall(dpy, video::testing::DesktopPicture(w / 2, h * 2, 1));
  if (!desk.img || !tall.img) return 1;
  XPutImage(dpy, root, gc, desk.img, 0, 0, 0, 0, unsigned(w), unsigned(h));
  const int x = w / 4, y = h / 4, sh = h / 2, travel = h * 2 - sh;
  auto next = std::chrono::steady_clock::now();
  for (long f = 0;; ++f) {
    XPutImage(dpy, root, gc, tall.img, 0, int(f * kLine % travel), x, y, unsigned(w / 2), unsigned(sh));
    XSync(dpy, False);
    next += std::chrono::microseconds(1'000'000 / kAnimateFPS);
    std::this_thread::sleep_until(next);
  }
}

}  // namespace
}  // namespace tovc::screen

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--animate") return tovc::screen::animate();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
