// The X11 screen source: XRandR monitors, MIT-SHM (or XGetImage) frames and
// the XFixes pointer.
//
// Threads: the source owns one Display connection, and every call on it is
// made under the source's lock, so all operations may be called from any
// thread. Grab holds the lock for one frame copy.
#include "capture/x11_linux.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "capture/damage_linux.h"
#include "png/png.h"

// X headers last: Xlib defines Status as a macro, which base::Status must not meet.
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "capture/xerror_linux.h"
#undef Status

namespace tovc::capture {

namespace {

constexpr int kMaxCursorSize = 256;

// Frames are converted with SwapBGRA, so the screen must hold 32-bit pixels
// with blue in the lowest byte.
bool isBGRA(const XImage* img) {
  return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
         img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
}

void convertImage(const XImage* img, image::RGBA& frame) {
  const auto* src = reinterpret_cast<const std::uint8_t*>(img->data);
  const std::size_t row = std::size_t(frame.Width()) * 4;
  if (std::size_t(img->bytes_per_line) == row && frame.Stride() == int(row)) {
    SwapBGRA({frame.Data(), row * frame.Height()}, {src, row * frame.Height()});
    return;
  }
  for (int y = 0; y < frame.Height(); ++y) {
    SwapBGRA({frame.Row(frame.Bounds().min.y + y), row}, {src + std::size_t(y) * img->bytes_per_line, row});
  }
}

struct CursorImageFree {
  void operator()(XFixesCursorImage* c) const { XFree(c); }
};
using CursorImage = std::unique_ptr<XFixesCursorImage, CursorImageFree>;

// XFixes hands out pixels as longs (64 bits here) holding 32-bit ARGB.
CursorPixels cursorPixels(const XFixesCursorImage& c) {
  CursorPixels p{c.x - c.xhot, c.y - c.yhot, c.width, c.height, {}};
  p.argb.resize(std::size_t(c.width) * c.height);
  for (std::size_t i = 0; i < p.argb.size(); ++i) p.argb[i] = std::uint32_t(c.pixels[i]);
  return p;
}

// An all-transparent cursor is how X applications hide the pointer.
bool anyOpaque(const XFixesCursorImage& c) {
  const std::size_t n = std::size_t(c.width) * c.height;
  for (std::size_t i = 0; i < n; ++i) {
    if ((c.pixels[i] >> 24) & 0xFF) return true;
  }
  return false;
}

std::uint8_t blend(std::uint32_t src, std::uint8_t dst, std::uint32_t inv) {
  return std::uint8_t(std::min<std::uint32_t>(255, src + (dst * inv + 127) / 255));
}

class X11Source final : public Source,
                        public MultiMonitor,
                        public PointerSource,
                        public ChangeWatcher,
                        public Named {
 public:
  // Takes ownership of `dpy`.
  X11Source(Display* dpy, bool shm);
  ~X11Source() override;
  X11Source(const X11Source&) = delete;
  X11Source& operator=(const X11Source&) = delete;

  base::Status Open() override;
  base::Status Grab(image::RGBA& frame) override;
  base::Status Close() override;

  Monitor Current() override;
  std::vector<Monitor> Monitors() override;
  base::Status Select(int index) override;

  base::Result<capture::Pointer> Pointer() override;
  base::Result<capture::PointerShape> PointerShape() override;
  void SetPointerInFrame(bool on) override;

  bool TakeChanged() override;
  bool TakePointerMoved() override;
  void OnChange(std::function<void()> wake) override;

  std::string Name() override { return "X11"; }

 private:
  std::vector<Monitor> listMonitors();
  base::Status setup(int index);
  bool makeShmImage(const Monitor& m);
  void freeImage();
  bool copyScreen(image::RGBA& frame);
  void paintPointer(image::RGBA& frame);
  void watch(const Monitor& m);
  void damaged(const Damaged& d);
  void moved();
  void raise(std::atomic<bool>& flag);

  std::mutex mu_;
  Display* dpy_;  // owned; used only under mu_
  Window root_;
  bool hasRandr15_ = false;
  bool hasFixes_ = false;
  bool hasShm_ = false;
  bool open_ = false;
  XImage* shmImg_ = nullptr;  // the MIT-SHM capture image, when shared memory works
  XShmSegmentInfo shm_{};
  // Written under mu_ and viewMu_; Current and Monitors take viewMu_ alone,
  // so that a pointer move never waits for a grab or a monitor switch.
  std::mutex viewMu_;
  std::vector<Monitor> mons_;
  Monitor cur_;
  int selected_ = 0;
  std::atomic<bool> noCursor_{false};
  std::unique_ptr<DamageWatch> damage_;  // null when changes can't be watched

  // What the damage thread reads; never held while waiting for anything.
  std::mutex watchMu_;
  Monitor watched_;
  std::function<void()> wake_;
  std::atomic<bool> watching_{false};
  std::atomic<bool> changed_{true};
  std::atomic<bool> pointerWatched_{false};
  std::atomic<bool> pointerMoved_{true};
};

}  // namespace

void SortMonitors(std::vector<Monitor>& mons) {
  // Without a primary output (Xvfb, many bare X servers) X treats the monitor
  // at the screen's origin as the primary one, and so do we.
  const auto primary = [](const Monitor& m) { return m.Primary; };
  if (std::none_of(mons.begin(), mons.end(), primary)) {
    auto origin =
        std::find_if(mons.begin(), mons.end(), [](const Monitor& m) { return m.X == 0 && m.Y == 0; });
    if (origin != mons.end()) origin->Primary = true;
  }
  std::stable_sort(mons.begin(), mons.end(), [](const Monitor& a, const Monitor& b) {
    if (a.Primary != b.Primary) return a.Primary;
    if (a.X != b.X) return a.X < b.X;
    return a.Y < b.Y;
  });
  for (std::size_t i = 0; i < mons.size(); ++i) mons[i].Index = int(i);
}

Pointer PointerOn(int px, int py, bool shown, std::uint64_t shape, const Monitor& m) {
  Pointer p;
  p.Shape = shape;
  if (m.W <= 0 || m.H <= 0) return p;
  p.X = double(px - m.X) / m.W;
  p.Y = double(py - m.Y) / m.H;
  p.Visible = shown && p.X >= 0 && p.X <= 1 && p.Y >= 0 && p.Y <= 1;
  return p;
}

std::vector<std::uint8_t> StraightRGBA(std::span<const std::uint32_t> argb) {
  std::vector<std::uint8_t> out(argb.size() * 4);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    const std::uint32_t v = argb[i];
    const std::uint32_t a = v >> 24;
    if (a == 0) continue;  // fully transparent: 0, 0, 0, 0
    const auto straight = [a](std::uint32_t c) {
      return std::uint8_t(std::min<std::uint32_t>(255, c * 255 / a));
    };
    out[4 * i + 0] = straight((v >> 16) & 0xFF);
    out[4 * i + 1] = straight((v >> 8) & 0xFF);
    out[4 * i + 2] = straight(v & 0xFF);
    out[4 * i + 3] = std::uint8_t(a);
  }
  return out;
}

void PaintCursor(image::RGBA& frame, const CursorPixels& c) {
  const image::Rect b = frame.Bounds();
  const int x0 = std::max(b.min.x, c.x), x1 = std::min(b.max.x, c.x + c.w);
  const int y0 = std::max(b.min.y, c.y), y1 = std::min(b.max.y, c.y + c.h);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t v = c.argb[std::size_t(y - c.y) * c.w + (x - c.x)];
      const std::uint32_t a = v >> 24;
      if (a == 0) continue;
      std::uint8_t* d = frame.At(x, y);
      const std::uint32_t inv = 255 - a;
      d[0] = blend((v >> 16) & 0xFF, d[0], inv);
      d[1] = blend((v >> 8) & 0xFF, d[1], inv);
      d[2] = blend(v & 0xFF, d[2], inv);
      d[3] = 255;
    }
  }
}

X11Source::X11Source(Display* dpy, bool shm) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
  int ev = 0, err = 0, major = 0, minor = 0;
  hasRandr15_ = XRRQueryExtension(dpy_, &ev, &err) && XRRQueryVersion(dpy_, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 5));
  hasFixes_ = XFixesQueryExtension(dpy_, &ev, &err);
  hasShm_ = shm && XShmQueryExtension(dpy_);
}

X11Source::~X11Source() {
  Close();
  XCloseDisplay(dpy_);
}

base::Status X11Source::Open() {
  std::lock_guard lock(mu_);
  if (open_) return {};
  auto st = setup(selected_);
  if (!st) return st;
  open_ = true;
  damage_ = DamageWatch::Start([this](const Damaged& d) { damaged(d); }, [this] { moved(); });
  watching_ = damage_ != nullptr;
  pointerWatched_ = damage_ && damage_->WatchesPointer();
  return st;
}

base::Status X11Source::Close() {
  std::lock_guard lock(mu_);
  watching_ = false;
  pointerWatched_ = false;
  damage_.reset();
  freeImage();
  open_ = false;
  return {};
}

// The monitor whose changes count; any change before the next grab is new.
void X11Source::watch(const Monitor& m) {
  std::lock_guard lock(watchMu_);
  watched_ = m;
  changed_ = true;
}

void X11Source::damaged(const Damaged& d) {
  std::lock_guard lock(watchMu_);
  const Monitor& m = watched_;
  const bool overlaps = d.X < m.X + m.W && m.X < d.X + d.W && d.Y < m.Y + m.H && m.Y < d.Y + d.H;
  if (overlaps) raise(changed_);
}

void X11Source::moved() {
  std::lock_guard lock(watchMu_);
  raise(pointerMoved_);
}

// Sets `flag` and wakes the grabber when it was clear; under watchMu_.
void X11Source::raise(std::atomic<bool>& flag) {
  if (!flag.exchange(true) && wake_) wake_();
}

bool X11Source::TakeChanged() { return watching_ ? changed_.exchange(false) : true; }

bool X11Source::TakePointerMoved() { return pointerWatched_ ? pointerMoved_.exchange(false) : true; }

void X11Source::OnChange(std::function<void()> wake) {
  std::lock_guard lock(watchMu_);
  wake_ = std::move(wake);
}

std::vector<Monitor> X11Source::listMonitors() {
  // Only the root window's pixels can be copied, and its size is the live
  // one (Xlib's cached screen size lags behind a resize).
  Window rootRet;
  int rx = 0, ry = 0;
  unsigned rw = 0, rh = 0, border = 0, depth = 0;
  XGetGeometry(dpy_, root_, &rootRet, &rx, &ry, &rw, &rh, &border, &depth);
  const auto onScreen = [&](int x, int y, int w, int h, bool primary) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, int(rw)), y1 = std::min(y + h, int(rh));
    return Monitor{0, x0, y0, x1 - x0, y1 - y0, primary};
  };
  std::vector<Monitor> mons;
  int n = 0;
  XRRMonitorInfo* info = hasRandr15_ ? XRRGetMonitors(dpy_, root_, True, &n) : nullptr;
  for (int i = 0; i < n; ++i) {
    const Monitor m = onScreen(info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0);
    if (m.W > 0 && m.H > 0) mons.push_back(m);
  }
  if (info) XRRFreeMonitors(info);
  // No RandR 1.5: the whole screen is the one monitor.
  if (mons.empty()) mons.push_back(onScreen(0, 0, int(rw), int(rh), true));
  SortMonitors(mons);
  return mons;
}

void X11Source::freeImage() {
  if (!shmImg_) return;
  XShmDetach(dpy_, &shm_);
  XDestroyImage(shmImg_);  // frees the XImage record; data is the segment
  shmdt(shm_.shmaddr);
  shmImg_ = nullptr;
  shm_ = {};
}

// Shared memory fails on remote displays or without the extension; frames
// then come through XGetImage.
bool X11Source::makeShmImage(const Monitor& m) {
  const int scr = DefaultScreen(dpy_);
  XImage* img = XShmCreateImage(dpy_, DefaultVisual(dpy_, scr), DefaultDepth(dpy_, scr), ZPixmap, nullptr,
                                &shm_, m.W, m.H);
  if (!img) return false;
  shm_.shmid = shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
  if (shm_.shmid < 0) {
    XDestroyImage(img);
    return false;
  }
  shm_.shmaddr = img->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  shm_.readOnly = False;
  LastXError() = 0;
  const bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &shm_) &&
                        (XSync(dpy_, False), LastXError() == 0);
  // Marked for removal now so that the segment goes away with us whatever happens.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    img->data = nullptr;
    XDestroyImage(img);
    shm_ = {};
    return false;
  }
  // Written once here, so that ThreadSanitizer orders the converting
  // threads' reads after this thread's write rather than after whatever was
  // mapped at this address before (see rtc/tsan.supp).
  std::memset(shm_.shmaddr, 0, std::size_t(img->bytes_per_line) * img->height);
  shmImg_ = img;
  return true;
}

base::Status X11Source::setup(int index) {
  const auto mons = listMonitors();
  {
    std::lock_guard view(viewMu_);
    mons_ = mons;
  }
  if (index < 0 || index >= int(mons.size())) index = 0;
  const Monitor m = mons[index];
  freeImage();
  if (m.W <= 0 || m.H <= 0) return base::Fail("could not create capture bitmap");
  if (hasShm_ && makeShmImage(m) && !isBGRA(shmImg_)) {
    freeImage();
    return base::Fail("unsupported screen format");
  }
  {
    std::lock_guard view(viewMu_);
    cur_ = m;
  }
  selected_ = index;
  watch(m);
  return {};
}

bool X11Source::copyScreen(image::RGBA& frame) {
  const Monitor& m = cur_;
  if (shmImg_) {
    LastXError() = 0;
    if (!XShmGetImage(dpy_, root_, shmImg_, m.X, m.Y, AllPlanes) || LastXError() != 0) return false;
    frame.Reset(image::MakeRect(m.X, m.Y, m.X + m.W, m.Y + m.H));
    convertImage(shmImg_, frame);
    return true;
  }
  XImage* img = XGetImage(dpy_, root_, m.X, m.Y, m.W, m.H, AllPlanes, ZPixmap);
  if (!img) return false;
  const bool ok = isBGRA(img);
  if (ok) {
    frame.Reset(image::MakeRect(m.X, m.Y, m.X + m.W, m.Y + m.H));
    convertImage(img, frame);
  }
  XDestroyImage(img);
  return ok;
}

base::Status X11Source::Grab(image::RGBA& frame) {
  std::lock_guard lock(mu_);
  if (!open_) return base::Fail("capture not open");
  if (!copyScreen(frame)) {
    // Resolution or monitor layout may have changed: pick them up for the next frame.
    (void)setup(selected_);
    return base::Fail("screen not available");
  }
  if (!noCursor_) paintPointer(frame);
  return {};
}

// Pointer painting never fails a frame: without a cursor image it is left out.
void X11Source::paintPointer(image::RGBA& frame) {
  if (!hasFixes_) return;
  CursorImage c(XFixesGetCursorImage(dpy_));
  if (!c || c->width == 0 || c->height == 0) return;
  PaintCursor(frame, cursorPixels(*c));
}

Monitor X11Source::Current() {
  std::lock_guard view(viewMu_);
  return cur_;
}

std::vector<Monitor> X11Source::Monitors() {
  std::lock_guard view(viewMu_);
  return mons_;
}

base::Status X11Source::Select(int index) {
  std::lock_guard lock(mu_);
  if (!open_) {
    selected_ = index;
    return {};
  }
  const auto mons = listMonitors();
  if (index < 0 || index >= int(mons.size())) return base::Fail("no such monitor");
  return setup(index);
}

base::Result<Pointer> X11Source::Pointer() {
  std::lock_guard lock(mu_);
  if (hasFixes_) {
    CursorImage c(XFixesGetCursorImage(dpy_));
    if (c) return PointerOn(c->x, c->y, anyOpaque(*c), c->cursor_serial, cur_);
  }
  Window rootRet, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy_, root_, &rootRet, &child, &rx, &ry, &wx, &wy, &mask)) {
    return base::Fail("pointer not on this screen");
  }
  return PointerOn(rx, ry, true, 0, cur_);
}

base::Result<PointerShape> X11Source::PointerShape() {
  CursorImage c;
  {
    std::lock_guard lock(mu_);
    if (hasFixes_) c.reset(XFixesGetCursorImage(dpy_));
  }
  if (!c) return base::Fail("no cursor");
  if (c->width == 0 || c->height == 0 || c->width > kMaxCursorSize || c->height > kMaxCursorSize) {
    return base::Fail("odd cursor size");
  }
  const CursorPixels px = cursorPixels(*c);
  auto png = png::Encode(px.w, px.h, StraightRGBA(px.argb));
  if (!png) return std::unexpected(png.error());
  return capture::PointerShape{c->cursor_serial, std::move(*png), c->xhot, c->yhot};
}

// Painting the pointer or not changes the picture.
void X11Source::SetPointerInFrame(bool on) {
  if (noCursor_.exchange(!on) == !on) return;
  std::lock_guard lock(watchMu_);
  raise(changed_);
}

std::shared_ptr<Source> NewX11(bool shm) {
  Display* dpy = OpenXDisplay();
  if (!dpy) return nullptr;
  return std::make_shared<X11Source>(dpy, shm);
}

std::shared_ptr<Source> NewNative() { return NewX11(true); }

}  // namespace tovc::capture
