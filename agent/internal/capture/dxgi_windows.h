// Native: frames from DXGI desktop duplication, falling back frame by frame
// to the contained GDI source.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "base/context.h"
#include "capture/gdi_windows.h"

namespace tovc::capture {

// "no change": no new desktop image since the last one.
extern const base::Error errNoChange;

// One duplication of one monitor's output.
class dupl {
 public:
  virtual ~dupl() = default;
  // Takes the newest desktop image without waiting. Sets `img` to the last
  // image (null before the first) and fails with errNoChange when nothing
  // new came; any other error means the duplication is lost.
  virtual base::Status grab(const image::RGBA*& img) = 0;
};

using DuplFactory = std::function<base::Result<std::unique_ptr<dupl>>(const Monitor&)>;
// A DXGI duplication of the output showing monitor m.
base::Result<std::unique_ptr<dupl>> newDupl(const Monitor& m);

inline constexpr int kDuplFailures = 3;
inline constexpr auto kDuplPause = std::chrono::seconds(30);
inline constexpr std::size_t kMaxShapes = 64;

// A ChangeWatcher through the duplication: an unchanged desktop costs the
// grabber a look at the duplication instead of a copy and a comparison. It
// has no events of its own (the grabber keeps its ticks), and with GDI
// every pass may have changed.
class Native final : public Source,
                     public MultiMonitor,
                     public PointerSource,
                     public ChangeWatcher,
                     public Named {
 public:
  using Now = std::function<base::Clock::time_point()>;
  // The duplication factory and the clock can be replaced for tests.
  explicit Native(
      DuplFactory make = newDupl, Now now = [] { return base::Clock::now(); });

  base::Status Open() override { return gdi_.Open(); }
  base::Status Grab(image::RGBA& frame) override;
  base::Status Close() override;

  Monitor Current() override { return gdi_.Current(); }
  std::vector<Monitor> Monitors() override { return gdi_.Monitors(); }
  // The duplication follows at the next Grab.
  base::Status Select(int index) override { return gdi_.Select(index); }

  base::Result<capture::Pointer> Pointer() override { return gdi_.Pointer(); }
  base::Result<capture::PointerShape> PointerShape() override { return gdi_.PointerShape(); }
  void SetPointerInFrame(bool on) override;

  bool TakeChanged() override;
  bool TakePointerMoved() override { return true; }
  void OnChange(std::function<void()>) override {}

  // "DXGI" when the last frame came from duplication, else "GDI".
  std::string Name() override;
  // How many pointer images are cached; tests watch the cache empty itself.
  std::size_t cachedShapes();

 private:
  void dxFailed();
  void finish(const image::RGBA& src, const Monitor& m, image::RGBA& frame);
  void paintPointer(image::RGBA& frame, const Monitor& m);

  GDI gdi_;
  DuplFactory make_;
  Now now_;
  std::mutex mu_;
  std::unique_ptr<dupl> dx_;
  Monitor dxFor_;
  base::Clock::time_point dxOff_{};
  int fails_ = 0;
  bool usingDX_ = false;
  std::atomic<bool> repaint_{true};  // the pointer was put in or taken out of frames
  std::map<std::uint64_t, cursorImg> shapes_;
};

// Draws straight-alpha RGBA `src` onto `dst` at (x, y) of dst's own
// coordinates relative to its top-left corner, source over, clipped.
void blendOver(image::RGBA& dst, const cursorImg& src, int x, int y);

}  // namespace tovc::capture
