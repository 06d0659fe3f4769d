// The screen pipeline's rules, pass by pass, with a painted source, a
// recording transport, a recording encoder and a clock the test moves.
#include "screen/pipeline.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "frames/frames.h"
#include "screen/fakes_test.h"
#include "video/pixels.h"

namespace tovc::screen::testing {
namespace {

// A source that paints one colour; the test changes the colour or the size.
class paintedSource : public capture::Source, public capture::PointerSource, public capture::Named {
 public:
  base::Status Open() override {
    if (failOpen) return base::Fail("no display");
    opened++;
    return {};
  }
  base::Status Grab(image::RGBA& frame) override {
    grabs++;
    frame.Reset(image::MakeRect(0, 0, w, h));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = frame.At(x, y);
        p[0] = colour;
        p[1] = 0x40;
        p[2] = 0x80;
        p[3] = 0xff;
      }
    }
    return {};
  }
  base::Status Close() override { return {}; }
  base::Result<capture::Pointer> Pointer() override {
    std::lock_guard lock(ptrMu);
    return ptr;
  }
  // For tests that move the pointer while the pipeline runs.
  void setPointer(const capture::Pointer& p) {
    std::lock_guard lock(ptrMu);
    ptr = p;
  }
  base::Result<capture::PointerShape> PointerShape() override {
    shapeAsks++;
    return capture::PointerShape{ptr.Shape, {0x89, 'P', 'N', 'G'}, 3, 4};
  }
  void SetPointerInFrame(bool on) override { inFrame = on; }
  std::string Name() override { return "painted"; }

  int w = 64, h = 48;
  std::atomic<std::uint8_t> colour = 1;
  bool failOpen = false;
  int opened = 0, shapeAsks = 0;
  std::atomic<int> grabs = 0;
  std::mutex ptrMu;
  capture::Pointer ptr;
  std::optional<bool> inFrame;
};

// A painted source that says when its picture changed, as the X11 one does,
// and when the pointer moved if the test says it watches the pointer.
class watchedSource : public paintedSource, public capture::ChangeWatcher {
 public:
  bool TakeChanged() override { return changed.exchange(false); }
  bool TakePointerMoved() override {
    pointerLooks++;
    return pointerMoved.exchange(false) || !pointerWatched;
  }
  void OnChange(std::function<void()> wake) override {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
  }
  // What the watcher's thread does after a change or a pointer move.
  void change() { raise(changed); }
  void move(const capture::Pointer& p) {
    setPointer(p);
    raise(pointerMoved);
  }
  std::atomic<bool> changed{true};
  std::atomic<bool> pointerMoved{true};
  bool pointerWatched = false;
  std::atomic<int> pointerLooks = 0;  // passes, paused ones aside

 private:
  void raise(std::atomic<bool>& flag) {
    std::lock_guard lock(mu_);
    if (!flag.exchange(true) && wake_) wake_();
  }
  std::mutex mu_;
  std::function<void()> wake_;
};

class recordingEncoder : public video::Encoder,
                         public video::BitrateSetter,
                         public video::Repeating,
                         public video::Named {
 public:
  base::Result<std::vector<video::Unit>> Encode(const image::RGBA& img, std::chrono::nanoseconds) override {
    if (failEncode) return base::Fail("encoder broke");
    frames++;
    colours.push_back(img.Data()[0]);
    bool key = std::exchange(keyNext, false) || (keyAt && keyAt(frames - 1));
    video::Unit au{0, 0, 0, 1, std::uint8_t(key ? 0x65 : 0x41)};
    au.resize(au.size() + padding);
    return std::vector<video::Unit>{au};
  }
  void ForceKeyframe() override { keyNext = true; }
  base::Status Close() override { return {}; }
  void SetBitrate(int bps) override { rates.push_back(bps); }
  std::optional<video::Unit> Repeat() override {
    if (!canRepeat) return std::nullopt;
    repeats++;
    return video::Unit{0, 0, 0, 1, 0x41, 0xEE};
  }
  std::string Name() const override { return "recording"; }

  bool failEncode = false;
  bool keyNext = false;
  std::function<bool(int)> keyAt;  // by picture from 0: a key frame of the encoder's own
  bool canRepeat = true;
  int frames = 0, repeats = 0;
  std::size_t padding = 0;            // bytes added to every frame
  std::vector<std::uint8_t> colours;  // the first byte of each encoded picture
  std::vector<int> rates;
};

// A clock that stands still until the test moves it.
struct manualClock {
  base::Clock::time_point t = base::Clock::now();
  std::function<base::Clock::time_point()> fn() {
    return [this] { return t; };
  }
};

struct fixture {
  std::shared_ptr<paintedSource> src = std::make_shared<paintedSource>();
  std::shared_ptr<estimatingTransport> tr = std::make_shared<estimatingTransport>();
  std::shared_ptr<Live> lv = std::make_shared<Live>();
  manualClock clock;
  statusLog log;
  std::vector<recordingEncoder*> encoders;  // owned by the sender
  int encoderFailures = 0;
  std::size_t framePadding = 0;  // for the encoders made from now on
  bool noise = false;            // their pictures are all new: every one a key frame

  Deps deps() {
    Deps d = viewingDeps(src, lv, log);
    d.newVideo = [this](video::Options) -> base::Result<std::unique_ptr<video::Encoder>> {
      if (encoderFailures > 0) {
        encoderFailures--;
        return base::Fail("no encoder");
      }
      auto e = std::make_unique<recordingEncoder>();
      e->padding = framePadding;
      if (noise) e->keyAt = [](int) { return true; };
      encoders.push_back(e.get());
      return e;
    };
    d.timing.now = clock.fn();
    return d;
  }
};

image::RGBA solid(int w, int h) {
  image::RGBA img(image::MakeRect(0, 0, w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.At(x, y)[3] = 0xff;
  }
  return img;
}

TEST(Presets, TableAndUnknownNames) {
  Live lv;
  EXPECT_EQ(current(lv), (preset{0, 1920, 1080, 1.0, 0, true}));
  lv.setPreset("low");
  EXPECT_EQ(current(lv), (preset{10, 1280, 720, 1.0, 600'000}));
  lv.setPreset("sharp");
  EXPECT_EQ(current(lv), (preset{15, 2560, 1440, 1.6, 0}));
  lv.setPreset("smooth");
  EXPECT_EQ(current(lv), (preset{0, 1280, 720, 1.0, 0}));
  lv.setPreset("ultra");
  EXPECT_EQ(current(lv), presets.at("auto"));
}

TEST(Presets, FrameRateLimits) {
  struct tc {
    const char* name;
    int configFPS;
    bool still;
    int want;
  } cases[] = {
      {"auto", 0, false, 30},   {"low", 0, false, 10}, {"sharp", 0, false, 15}, {"auto", 60, false, 60},
      {"sharp", 12, false, 12}, {"auto", 0, true, 10}, {"sharp", 0, true, 10},  {"low", 5, true, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frameRate(presets.at(c.name), c.configFPS, c.still), c.want) << c.name << " " << c.configFPS;
  }
}

TEST(Bitrate, CapAndCeilings) {
  EXPECT_EQ(VideoBitrateCap(1280, 720, 10), 1'105'920);
  EXPECT_EQ(VideoBitrateCap(2560, 1440, 15), 6'635'520);
  EXPECT_EQ(VideoBitrateCap(1920, 1080, 30), 7'464'960);
  EXPECT_EQ(VideoBitrateCap(320, 240, 10), 1'000'000);
  EXPECT_EQ(VideoBitrateCap(3840, 2160, 60), 10'000'000);

  // "low" on 1920 × 1080 at the default limit: 10 fps, 1280 × 720, 600 kbit/s.
  auto low = presets.at("low");
  EXPECT_EQ(frameRate(low, 0, false), 10);
  EXPECT_EQ(video::FitSize(1920, 1080, low.maxW, low.maxH), std::make_pair(1280, 720));
  EXPECT_EQ(adaptTarget(low, 1280, 720, 10, nullptr), 600'000);
  // "sharp" on 2560 × 1440: 1.6 × the cap before the estimate.
  EXPECT_EQ(adaptTarget(presets.at("sharp"), 2560, 1440, 15, nullptr), 10'616'832);

  estimatingTransport est;
  est.estimate = 4'000'000;
  EXPECT_EQ(adaptTarget(presets.at("sharp"), 2560, 1440, 15, &est), 3'600'000);
  est.estimate = 100'000;
  EXPECT_EQ(adaptTarget(presets.at("auto"), 1920, 1080, 30, &est), 250'000);
}

TEST(Bitrate, StartFollowsTheEstimate) {
  EXPECT_EQ(startBitrate(1920, 1080, 30, nullptr), 2'500'000);
  estimatingTransport est;
  struct tc {
    int estimate, want;
  } cases[] = {{0, 7'464'960}, {1'000'000, 900'000}, {200'000, 250'000}, {100'000'000, 7'464'960}};
  for (const auto& c : cases) {
    est.estimate = c.estimate;
    EXPECT_EQ(startBitrate(1920, 1080, 30, &est), c.want) << c.estimate;
  }
}

TEST(Bitrate, OnlyChangesBeyondTenPercent) {
  EXPECT_TRUE(bitrateWorthChanging(500'000, 0));
  EXPECT_FALSE(bitrateWorthChanging(1'100'000, 1'000'000));
  EXPECT_TRUE(bitrateWorthChanging(1'100'001, 1'000'000));
  EXPECT_FALSE(bitrateWorthChanging(900'000, 1'000'000));
  EXPECT_TRUE(bitrateWorthChanging(899'999, 1'000'000));
}

TEST(Messages, ShapesAsTheConsoleReadsThem) {
  EXPECT_EQ(base::Dump(shareMsg(true)), R"({"paused":true,"t":"share"})");
  capture::Pointer p{0.123456, 0.99996, true, 42};
  EXPECT_EQ(base::Dump(curMsg(p, true)), R"({"f":true,"s":"42","t":"cur","v":true,"x":0.1235,"y":1.0})");
  capture::PointerShape s{18446744073709551615ull, {1, 2, 3}, 5, 6};
  EXPECT_EQ(base::Dump(curshapeMsg(s)),
            R"({"hx":5,"hy":6,"id":"18446744073709551615","png":"AQID","t":"curshape"})");

  streamStats st;
  st.setEncoder("H.264 (OpenH264)", 1280, 720, 30);
  st.setCapture("x11");
  st.setTarget(2'345'678);
  st.add(10, 20, 50'000);
  st.add(10, 20, 75'000);
  auto j = st.snapshot(std::chrono::milliseconds(1500));
  EXPECT_EQ(base::Dump(j),
            R"j({"capMs":3.6,"capture":"x11","encMs":7.2,"encoder":"H.264 (OpenH264)","fps":1.3,)j"
            R"j("h":720,"kbps":666,"maxFps":30,"t":"stats","target":2345,"w":1280})j");
  auto again = st.snapshot(1s);
  EXPECT_EQ(again["fps"], 0.0);
  EXPECT_EQ(again["kbps"], 0);
  EXPECT_EQ(again["capMs"], 3.6);  // averages are kept
}

TEST(Mailbox, NewestFrameWins) {
  mailbox box;
  auto a = std::make_unique<image::RGBA>();
  auto* first = a.get();
  EXPECT_FALSE(box.put({std::move(a), true, 1}));
  auto replaced = box.put({std::make_unique<image::RGBA>(), false, 2});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->img.get(), first);
  auto f = box.take();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->capMs, 2);
  EXPECT_TRUE(f->changed) << "the change in the replaced frame was never sent";
  EXPECT_FALSE(box.take());
  EXPECT_EQ(box.note.Size(), 1u);  // one signal for both puts

  box.put({std::make_unique<image::RGBA>(), false, 3});
  EXPECT_FALSE(box.take()->changed);
}

TEST(Grabber, PauseAndResumeSendOneShareEach) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, true);
  grabber g(p);
  fx.lv->paused = true;
  fx.lv->pointerLocal = true;
  fx.src->ptr = {0.5, 0.5, true, 0};
  for (int i = 0; i < 3; ++i) g.pass();
  EXPECT_EQ(fx.src->grabs, 0);  // nothing is captured or pointed at while paused
  EXPECT_TRUE(fx.tr->sent("ptr", "cur").empty());
  auto shares = fx.tr->sent("ctl", "share");
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0]["paused"], true);

  fx.lv->paused = false;
  g.pass();
  EXPECT_TRUE(p.needKey);
  auto f = p.box.take();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->changed);  // the same picture as before the pause counts as new
  g.pass();
  shares = fx.tr->sent("ctl", "share");
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[1]["paused"], false);
}

TEST(Grabber, UnchangedScreenAtMostOnceASecond) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, true);
  grabber g(p);
  auto published = [&] {
    auto f = p.box.take();
    if (!f) return std::optional<bool>();
    bool changed = f->changed;
    p.giveBack(std::move(f->img));
    return std::optional<bool>(changed);
  };
  g.pass();
  EXPECT_EQ(published(), true);
  fx.clock.t += 500ms;
  g.pass();
  EXPECT_EQ(published(), std::nullopt);
  fx.clock.t += 499ms;
  g.pass();
  EXPECT_EQ(published(), std::nullopt);
  fx.clock.t += 1ms;
  g.pass();
  EXPECT_EQ(published(), false);

  fx.clock.t += 10ms;
  p.needKey = true;  // a key-frame request goes through at once
  g.pass();
  EXPECT_EQ(published(), false);
  p.needKey = false;
  fx.src->colour = 2;
  g.pass();
  EXPECT_EQ(published(), true);
  EXPECT_EQ(fx.src->grabs, 6);
}

TEST(Grabber, FitsVideoToThePresetAndLeavesStillFramesWhole) {
  fixture fx;
  fx.src->w = 1920;
  fx.src->h = 1080;
  fx.lv->setPreset("smooth");
  pipeline p(fx.deps(), fx.tr, true);
  grabber g(p);
  g.pass();
  auto f = p.box.take();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->img->Bounds(), image::MakeRect(0, 0, 1280, 720));
  p.giveBack(std::move(f->img));

  // The height a narrow line leaves counts below the preset's only.
  p.lineHeight = 1080;
  g.pass();
  EXPECT_FALSE(p.box.take()) << "the same fitting made a new picture";
  for (auto [line, w, h] : {std::tuple{540, 960, 540}, {0, 1280, 720}}) {
    p.lineHeight = line;
    g.pass();
    f = p.box.take();
    ASSERT_TRUE(f) << line;
    EXPECT_EQ(f->img->Bounds(), image::MakeRect(0, 0, w, h)) << line;
    p.giveBack(std::move(f->img));
  }

  p.useVideo = false;
  fx.src->colour = 9;
  g.pass();
  f = p.box.take();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->img->Bounds(), image::MakeRect(0, 0, 1920, 1080));
}

TEST(Grabber, DropsFramesWhenEveryBufferIsTaken) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, true);
  grabber g(p);
  std::vector<std::unique_ptr<image::RGBA>> held;  // a sender that keeps everything
  for (int i = 0; i < 6; ++i) {
    fx.src->colour = std::uint8_t(10 + i);
    g.pass();
    if (auto f = p.box.take()) held.push_back(std::move(f->img));
  }
  EXPECT_EQ(held.size(), std::size_t(poolSlots));
  EXPECT_EQ(fx.src->grabs, 6);
}

TEST(Grabber, PointerMessagesOnlyWhenTheConsoleDrawsIt) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, true);
  grabber g(p);
  fx.src->ptr = {0.5, 0.25, true, 7};
  g.pass();
  EXPECT_TRUE(fx.tr->sent("ptr", "cur").empty());
  EXPECT_EQ(fx.src->shapeAsks, 0);

  fx.lv->pointerLocal = true;
  fx.lv->recording = true;
  g.pass();
  g.pass();  // unchanged pointer: nothing more
  auto curs = fx.tr->sent("ptr", "cur");
  ASSERT_EQ(curs.size(), 1u);
  EXPECT_EQ(base::Dump(curs[0]), R"({"f":true,"s":"7","t":"cur","v":true,"x":0.5,"y":0.25})");
  auto shapes = fx.tr->sent("ctl", "curshape");
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0]["id"], "7");

  fx.src->ptr.X = 0.6;  // moved, same shape: no second shape
  g.pass();
  EXPECT_EQ(fx.tr->sent("ptr", "cur").size(), 2u);
  EXPECT_EQ(fx.tr->sent("ctl", "curshape").size(), 1u);
}

TEST(Grabber, AWatchedSourceIsGrabbedOnlyWhenSomethingMayHaveChanged) {
  fixture fx;
  auto src = std::make_shared<watchedSource>();
  fx.src = src;
  pipeline p(fx.deps(), fx.tr, true);
  grabber g(p);
  enum class pub { none, changed, same };
  struct step {
    const char* what;
    std::function<void()> act;
    int grabs;
    pub published;
  };
  const step steps[] = {
      {"first pass", [] {}, 1, pub::changed},
      {"still screen", [&] { fx.clock.t += 500ms; }, 1, pub::none},
      {"changed", [&] { src->colour = 2, src->change(); }, 2, pub::changed},
      {"still again", [&] { fx.clock.t += 999ms; }, 2, pub::none},
      {"republished after a second, without a grab", [&] { fx.clock.t += 1ms; }, 2, pub::same},
      {"and again a second later", [&] { fx.clock.t += 1s; }, 2, pub::same},
      {"a new preset on a still screen is grabbed", [&] { fx.clock.t += 1s, fx.lv->setPreset("smooth"); }, 3,
       pub::same},
      {"key frame asked for", [&] { p.needKey = true; }, 4, pub::same},
      {"pointer painted into frames moved", [&] { p.needKey = false, src->ptr.X = 0.3; }, 5, pub::none},
      {"pointer unmoved", [] {}, 5, pub::none},
      {"pointer moved, but the console draws it", [&] { fx.lv->pointerLocal = true, src->ptr.X = 0.4; }, 5,
       pub::none},
  };
  for (const step& st : steps) {
    st.act();
    g.pass();
    EXPECT_EQ(src->grabs, st.grabs) << st.what;
    auto f = p.box.take();
    EXPECT_EQ(!f ? pub::none : f->changed ? pub::changed : pub::same, st.published) << st.what;
    if (!f) continue;
    // The painted colour, whether grabbed or republished from the copy.
    EXPECT_EQ(f->img->At(5, 7)[0], src->colour) << st.what;
    EXPECT_EQ(f->img->Bounds(), image::MakeRect(0, 0, 64, 48)) << st.what;
    p.giveBack(std::move(f->img));
  }
}

// Content drawn without a change event shows on the next republish that
// grabs, every few of them; the others come from the copy held.
TEST(Grabber, AWatchedStillScreenIsGrabbedEveryFewRepublishes) {
  fixture fx;
  auto src = std::make_shared<watchedSource>();
  fx.src = src;
  pipeline p(fx.deps(), fx.tr, true);
  grabber g(p);
  g.pass();
  ASSERT_EQ(src->grabs, 1);
  p.giveBack(std::move(p.box.take()->img));
  src->colour = 9;  // no change event
  struct step {
    int grabs;
    bool changed;
    std::uint8_t colour;
  } steps[] = {{1, false, 1}, {1, false, 1}, {2, true, 9}, {2, false, 9}, {2, false, 9}, {3, false, 9}};
  static_assert(republishesPerGrab == 3);
  for (int i = 0; const step& st : steps) {
    SCOPED_TRACE(::testing::Message() << "republish " << ++i);
    fx.clock.t += 1s;
    g.pass();
    EXPECT_EQ(src->grabs, st.grabs);
    auto f = p.box.take();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->changed, st.changed);
    EXPECT_EQ(f->img->At(5, 7)[0], st.colour);
    p.giveBack(std::move(f->img));
  }
}

// A frame the sender hasn't taken yet is not grabbed over (that grab would
// be thrown away); what changed meanwhile is grabbed once it is taken.
TEST(Grabber, NoGrabOverAFrameTheSenderHasNotTaken) {
  fixture fx;
  auto src = std::make_shared<watchedSource>();
  fx.src = src;
  fx.lv->pointerLocal = true;
  pipeline p(fx.deps(), fx.tr, true);
  grabber g(p);
  g.pass();
  ASSERT_EQ(src->grabs, 1);
  src->colour = 2, src->change();
  src->ptr.X = 0.7;
  g.pass();
  EXPECT_EQ(src->grabs, 1);
  EXPECT_TRUE(g.deferred());
  EXPECT_EQ(fx.tr->sent("ptr", "cur").size(), 1u) << "the pointer doesn't wait for the sender";
  auto f = p.box.take();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->img->At(0, 0)[0], 1);
  p.giveBack(std::move(f->img));

  g.pass();
  EXPECT_EQ(src->grabs, 2);
  EXPECT_FALSE(g.deferred());
  f = p.box.take();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->changed);
  EXPECT_EQ(f->img->At(0, 0)[0], 2);
}

// With the screen and the pointer watched, a still screen costs a pass a
// republish; a pointer move, a change and a new preset each wake the
// grabber at once.
TEST(CaptureLoop, AStillScreenSleepsUntilSomethingHappens) {
  fixture fx;
  auto src = std::make_shared<watchedSource>();
  src->pointerWatched = true;
  fx.src = src;
  fx.lv->pointerLocal = true;
  auto d = fx.deps();
  d.timing.now = [] { return base::Clock::now(); };
  d.timing.republish = 60s;  // nothing below may wait for it
  fx.tr->screenOpen->Close();
  runningPipeline run(fx.tr, d);
  ASSERT_TRUE(eventually([&] { return !fx.tr->units().empty(); }));
  std::this_thread::sleep_for(1s);
  EXPECT_LE(src->pointerLooks, 4) << "a grabber polling at 30 frames a second makes 30";
  EXPECT_EQ(src->grabs, 1);

  src->move({0.25, 0.5, true, 0});
  EXPECT_TRUE(eventually([&] { return !fx.tr->sent("ptr", "cur").empty(); }));
  const std::size_t sent = fx.tr->units().size();
  src->colour = 3, src->change();
  EXPECT_TRUE(eventually([&] { return src->grabs == 2; }));
  // A preset set while that grab is fitted would be its preset already.
  ASSERT_TRUE(eventually([&] { return fx.tr->units().size() > sent; }));
  fx.lv->setPreset("smooth");
  EXPECT_TRUE(eventually([&] { return src->grabs == 3; }));
}

TEST(CaptureLoop, ChangesAreGrabbedNoMoreOftenThanTheFrameRate) {
  fixture fx;
  auto src = std::make_shared<watchedSource>();
  fx.src = src;
  auto d = fx.deps();
  d.fps = 10;
  d.timing.now = [] { return base::Clock::now(); };
  fx.tr->screenOpen->Close();
  std::atomic<bool> stop = false;
  std::jthread painter([&] {
    for (std::uint8_t c = 0; !stop; ++c) {
      src->colour = c;
      src->change();
      std::this_thread::sleep_for(1ms);
    }
  });
  {
    runningPipeline run(fx.tr, d);
    std::this_thread::sleep_for(1500ms);
  }
  stop = true;
  EXPECT_GE(src->grabs, 3);
  EXPECT_LE(src->grabs, 17);  // 10 a second, and the first one
}

TEST(PointerInFrame, PaintedUnlessTheConsoleDrawsItOrRecording) {
  paintedSource src;
  Live lv;
  PointerInFrame(&src, lv);
  EXPECT_EQ(src.inFrame, true);
  lv.pointerLocal = true;
  PointerInFrame(&src, lv);
  EXPECT_EQ(src.inFrame, false);
  lv.recording = true;
  PointerInFrame(&src, lv);
  EXPECT_EQ(src.inFrame, true);
}

TEST(Sender, AdaptsAtMostEveryHalfSecondAndBeyondTenPercent) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, true);
  sender s(p);
  auto img = solid(1280, 720);
  fx.tr->estimate = 2'000'000;
  ASSERT_TRUE(s.sendFrame(img, 0));
  ASSERT_EQ(fx.encoders.size(), 1u);
  auto& rates = fx.encoders[0]->rates;
  EXPECT_EQ(rates, std::vector<int>{1'800'000});  // forced on a new encoder

  fx.tr->estimate = 1'000'000;
  fx.clock.t += 499ms;
  s.sendFrame(img, 0);
  EXPECT_EQ(rates.size(), 1u);  // too soon
  fx.clock.t += 1ms;
  s.sendFrame(img, 0);
  EXPECT_EQ(rates.back(), 900'000);

  fx.tr->estimate = 1'050'000;  // 945,000: within 10 %
  fx.clock.t += 600ms;
  s.sendFrame(img, 0);
  EXPECT_EQ(rates.size(), 2u);
  fx.tr->estimate = 1'200'000;  // 1,080,000: beyond
  fx.clock.t += 600ms;
  s.sendFrame(img, 0);
  EXPECT_EQ(rates.back(), 1'080'000);

  // A new preset's frame rate makes a new encoder with a key frame.
  fx.lv->setPreset("low");
  s.sendFrame(img, 0);
  ASSERT_EQ(fx.encoders.size(), 2u);
  EXPECT_EQ(fx.encoders[1]->rates, std::vector<int>{600'000});
  auto units = fx.tr->units();
  EXPECT_EQ(units.front().back(), 0x65);
  EXPECT_EQ(units.back().back(), 0x65);
}

TEST(Sender, FallsBackToStillFramesWithTheReason) {
  struct tc {
    const char* why;
    std::function<void(fixture&)> breakIt;
    int frames;  // sent before the switch
  } cases[] = {
      {"no video encoder on this PC", [](fixture& fx) { fx.encoderFailures = 1; }, 1},
      {"video encoder stopped", [](fixture&) {}, 1},
      {"video stream failed", [](fixture& fx) { fx.tr->failVideo = true; }, 10},
  };
  for (const auto& c : cases) {
    fixture fx;
    c.breakIt(fx);
    pipeline p(fx.deps(), fx.tr, true);
    sender s(p);
    auto img = solid(64, 48);
    if (std::string(c.why) == "video encoder stopped") {
      ASSERT_TRUE(s.sendFrame(img, 0));
      fx.encoders[0]->failEncode = true;
    }
    for (int i = 0; i < c.frames; ++i) s.sendFrame(img, 0);
    EXPECT_FALSE(p.useVideo) << c.why;
    EXPECT_EQ(fx.log.all(),
              std::vector<std::string>{"Using basic picture mode (" + std::string(c.why) + ")."});
    auto chunks = fx.tr->chunks();
    ASSERT_EQ(chunks.size(), 1u) << c.why;
    EXPECT_EQ(chunks[0][0], 0x50);
    s.sendFrame(solid(64, 50), 0);  // and stays there, quietly
    EXPECT_EQ(fx.tr->chunks().size(), 2u);
    EXPECT_EQ(fx.log.all().size(), 1u);
  }
}

TEST(Sender, NineFailedSendsKeepVideo) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, true);
  sender s(p);
  auto img = solid(64, 48);
  fx.tr->failVideo = true;
  for (int i = 0; i < 9; ++i) s.sendFrame(img, 0);
  fx.tr->failVideo = false;
  s.sendFrame(img, 0);  // a success resets the count
  fx.tr->failVideo = true;
  for (int i = 0; i < 9; ++i) s.sendFrame(img, 0);
  EXPECT_TRUE(p.useVideo);
  EXPECT_TRUE(fx.log.all().empty());
}

TEST(Sender, StillFramesWaitForABackedUpChannel) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, false);
  sender s(p);
  fx.tr->buffered = screenBacklogLimit + 1;
  EXPECT_FALSE(s.sendFrame(solid(64, 48), 0));
  EXPECT_TRUE(fx.tr->chunks().empty());
  fx.tr->buffered = screenBacklogLimit;
  EXPECT_TRUE(s.sendFrame(solid(64, 48), 0));
  auto chunks = fx.tr->chunks();
  ASSERT_EQ(chunks.size(), 1u);
  s.onStats();
  auto stats = fx.tr->sent("ctl", "stats");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0]["encoder"], "JPEG (basic mode)");
  EXPECT_EQ(stats[0]["maxFps"], 10);
  EXPECT_EQ(stats[0]["preset"], "auto");
}

TEST(Sender, TopOffReencodesAChangedPictureThreeTimes) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, true);
  sender s(p);
  auto img = std::make_unique<image::RGBA>(solid(64, 48));
  p.pool.TryPop();
  p.box.put({std::move(img), true, 1});
  s.onFrame();
  for (int i = 0; i < 5; ++i) s.onTopoff();
  ASSERT_EQ(fx.encoders.size(), 1u);
  EXPECT_EQ(fx.encoders[0]->frames, 4);  // the frame and three top-offs
}

// A changed picture for the sender, handed over as the grabber does.
void deliver(pipeline& p, sender& s, std::uint8_t colour, bool changed, int w = 64, int h = 48) {
  auto img = std::make_unique<image::RGBA>(solid(w, h));
  img->Data()[0] = colour;
  p.pool.TryPop();
  p.box.put({std::move(img), changed, 1});
  s.onFrame();
}

// Fires the sender's timer until `limit`, as its thread does.
void runTimerUntil(fixture& fx, sender& s, base::Clock::time_point limit) {
  while (s.topoffAt() && *s.topoffAt() <= limit) {
    fx.clock.t = std::max(fx.clock.t, *s.topoffAt());
    s.onTopoff();
  }
  fx.clock.t = std::max(fx.clock.t, limit);
}

// Only key frames the encoder made itself, in a row, wait for the budget:
// its rate control carries P frames and the key frames asked of it, and
// holding pictures back for those lets a scrolling screen move so far that
// the next picture is new all over (a key frame of its own again).
TEST(Sender, OnlyARunOfKeyFramesNobodyAskedForWaits) {
  struct tc {
    const char* what;
    const char* kinds;  // what the encoder makes of pictures 1-5: a key frame or a P frame
    bool askEach;       // the console asks for a key frame before every picture
    int encoded;
  } cases[] = {
      {"P frames over the target never wait", "KPPPP", false, 5},
      {"one key frame of its own doesn't hold the next", "KPKPP", false, 5},
      {"from the second in a row they are owed", "KPKKK", false, 4},
      {"key frames asked for are the encoder's to carry", "KKKKK", true, 5},
  };
  for (const auto& c : cases) {
    fixture fx;
    fx.tr->estimate = 1'000'000;  // a target of 900,000 bit/s
    fx.framePadding = 250'000;    // 2,000,000 bits a picture
    pipeline p(fx.deps(), fx.tr, true);
    sender s(p);
    for (int i = 0; i < 5; ++i) {
      if (i == 0) {
        deliver(p, s, 1, true);
        const std::string kinds = c.kinds;
        fx.encoders.at(0)->keyAt = [kinds](int n) { return kinds.at(std::size_t(n)) == 'K'; };
        continue;
      }
      fx.clock.t += 100ms;
      p.needKey = c.askEach;
      deliver(p, s, std::uint8_t(i + 1), true);
    }
    EXPECT_EQ(fx.encoders.at(0)->frames, c.encoded) << c.what;
  }
}

// Pictures the target can't carry (every one new noise, every one a key
// frame) wait until the bits owed fall to a second's worth; the newest
// picture then goes, and repeats never wait.
TEST(Sender, PicturesTheTargetCantCarryComeFewerNotAboveIt) {
  fixture fx;
  fx.tr->estimate = 1'000'000;  // a target of 900,000 bit/s
  fx.framePadding = 250'000;    // 2,000,000 bits a frame
  fx.noise = true;
  pipeline p(fx.deps(), fx.tr, true);
  sender s(p);
  const auto t0 = fx.clock.t;
  deliver(p, s, 1, true);  // asked of a new encoder
  ASSERT_EQ(fx.encoders.size(), 1u);
  recordingEncoder& enc = *fx.encoders[0];
  fx.clock.t += 100ms;
  deliver(p, s, 2, true);  // the first of the encoder's own: not owed
  fx.clock.t += 100ms;
  deliver(p, s, 3, true);  // owed from here on
  EXPECT_EQ(enc.colours, (std::vector<std::uint8_t>{1, 2, 3}));
  fx.clock.t += 100ms;
  deliver(p, s, 4, true);
  fx.clock.t += 100ms;
  deliver(p, s, 5, false);  // unchanged since 4, which never went
  EXPECT_EQ(enc.colours.size(), 3u) << "1.1 Mbit still owed beyond a second's worth";
  EXPECT_EQ(enc.repeats, 0);

  // (2,000,000 − 900,000) / 900,000 s after the third.
  runTimerUntil(fx, s, t0 + 200ms + 1222ms);
  EXPECT_EQ(enc.colours.size(), 3u);
  runTimerUntil(fx, s, t0 + 200ms + 1224ms);
  EXPECT_EQ(enc.colours, (std::vector<std::uint8_t>{1, 2, 3, 5}));
  fx.clock.t += 10ms;
  deliver(p, s, 5, false);
  EXPECT_EQ(enc.repeats, 1) << "a repeat costs nothing and doesn't wait";
  EXPECT_EQ(enc.colours.size(), 4u);
}

// A debt run up at a high target doesn't hold pictures for seconds after
// the target falls: the held picture reads the target again while it waits,
// and what is owed is cut to a second of the new target.
TEST(Sender, AFallingTargetCutsWhatIsOwed) {
  fixture fx;
  fx.tr->estimate = 8'000'000;  // a target of 7,200,000 bit/s at 1080p
  fx.framePadding = 1000;
  fx.noise = true;
  pipeline p(fx.deps(), fx.tr, true);
  sender s(p);
  const auto t0 = fx.clock.t;
  deliver(p, s, 1, true, 1920, 1080);
  ASSERT_EQ(fx.encoders.size(), 1u);
  recordingEncoder& enc = *fx.encoders[0];
  deliver(p, s, 2, true, 1920, 1080);
  enc.padding = 1'800'000;  // 14.4 Mbit, two seconds' worth
  deliver(p, s, 3, true, 1920, 1080);
  enc.padding = 1000;
  fx.clock.t += 100ms;
  deliver(p, s, 4, true, 1920, 1080);
  EXPECT_EQ(enc.colours, (std::vector<std::uint8_t>{1, 2, 3})) << "over a second's worth owed";

  fx.tr->estimate = 2'000'000;  // 1,800,000 bit/s
  ASSERT_TRUE(s.topoffAt());
  EXPECT_LE(*s.topoffAt(), t0 + 600ms) << "a held picture reads the target again within the adapt period";
  runTimerUntil(fx, s, t0 + 600ms);
  EXPECT_EQ(enc.colours, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(enc.rates.back(), 1'800'000);
  fx.clock.t += 100ms;
  deliver(p, s, 5, true, 1920, 1080);
  EXPECT_EQ(enc.colours, (std::vector<std::uint8_t>{1, 2, 3, 4, 5})) << "nothing owed from the old target";
}

// An unchanged picture goes as the encoder's repeat, unless a key frame is
// due, the encoder cannot repeat, or the last picture did not go out whole.
TEST(Sender, UnchangedPicturesGoAsRepeats) {
  fixture fx;
  pipeline p(fx.deps(), fx.tr, true);
  sender s(p);
  auto deliver = [&](bool changed) {
    auto slot = p.pool.TryPop();
    ASSERT_TRUE(slot);
    p.box.put({std::make_unique<image::RGBA>(solid(64, 48)), changed, 1});
    s.onFrame();
  };
  struct step {
    const char* what;
    std::function<void()> before;
    bool changed;
    int frames, repeats;
  };
  recordingEncoder* enc = nullptr;
  const step steps[] = {
      {"first picture", [] {}, true, 1, 0},
      {"unchanged", [] {}, false, 1, 1},
      {"unchanged again", [] {}, false, 1, 2},
      {"changed", [] {}, true, 2, 2},
      {"key frame asked for", [&] { p.needKey = true; }, false, 3, 2},
      {"the encoder cannot repeat now", [&] { enc->canRepeat = false; }, false, 4, 2},
      {"it can again", [&] { enc->canRepeat = true; }, false, 4, 3},
      {"the repeat's send failed", [&] { fx.tr->failVideo = true; }, false, 4, 4},
      {"so the next unchanged picture is encoded", [&] { fx.tr->failVideo = false; }, false, 5, 4},
  };
  for (const step& st : steps) {
    if (enc) st.before();
    deliver(st.changed);
    ASSERT_EQ(fx.encoders.size(), 1u);
    enc = fx.encoders[0];
    EXPECT_EQ(enc->frames, st.frames) << st.what;
    EXPECT_EQ(enc->repeats, st.repeats) << st.what;
  }
  auto units = fx.tr->units();
  EXPECT_EQ(units[1], (video::Unit{0, 0, 0, 1, 0x41, 0xEE}));
}

TEST(CaptureLoop, NeedsViewAndReportsAFailedSource) {
  {
    fixture fx;
    auto d = fx.deps();
    d.has = [](const std::string&) { return false; };
    fx.tr->screenOpen->Close();
    runningPipeline run(fx.tr, d);
    run.thread.join();  // returns by itself
    EXPECT_EQ(fx.src->opened, 0);
  }
  {
    fixture fx;
    fx.src->failOpen = true;
    fx.tr->screenOpen->Close();
    runningPipeline run(fx.tr, fx.deps());
    run.thread.join();
    EXPECT_EQ(fx.log.all(), std::vector<std::string>{"Screen capture failed: no display"});
  }
  {
    fixture fx;  // the channel never opens: nothing until the peer ends
    runningPipeline run(fx.tr, fx.deps());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fx.src->opened, 0);
  }
}

}  // namespace
}  // namespace tovc::screen::testing
