// The X11 clipboard: the CLIPBOARD selection as UTF-8 text.
//
// X has no clipboard store: the owner of the selection hands its text to each
// reader. So one thread, owned by the clipboard and stopped and joined when
// it goes, keeps its own X connection and a hidden window, serves the
// selection while the agent owns it, fetches it from other owners for Get,
// and counts ownership changes (XFixes) for Seq. Get and Set hand their work
// to that thread and wait for its answer, which always comes within about
// 200 ms.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/utf.h"
#include "clipboard/clipboard.h"

// X headers last: Xlib defines Status as a macro, which base::Status must not meet.
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include "capture/xerror_linux.h"
#undef Status

namespace tovc::clipboard {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxUnits = 1'048'576;
// How long Get waits for another owner to answer (or to send the next piece).
constexpr auto kOwnerWait = std::chrono::milliseconds(200);

// The text as Get hands it out: valid UTF-8, ending at the first zero
// character, at most kMaxUnits UTF-16 units (a pair cut in half becomes
// U+FFFD, as a reader of the cut UTF-16 would see it).
std::string cut(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.size() <= kMaxUnits) return base::ValidUTF8(text);
  std::u16string units = base::ToUTF16(text);
  if (units.size() > kMaxUnits) units.resize(kMaxUnits);
  return base::ToUTF8(units);
}

struct Request {
  bool set = false;
  std::string text;
  std::promise<base::Result<std::string>> done;
};

// A Get waiting for another client's answer.
struct Fetch {
  Request req;
  Clock::time_point deadline;
  bool incremental = false;
  std::string data;
};

class X11 final : public control::Clipboard {
 public:
  X11(Display* dpy, int fixesEvents) : dpy_(dpy), fixesEvents_(fixesEvents) {
    root_ = DefaultRootWindow(dpy_);
    win_ = XCreateSimpleWindow(dpy_, root_, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, win_, PropertyChangeMask);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    mime_ = XInternAtom(dpy_, "text/plain;charset=utf-8", False);
    prop_ = XInternAtom(dpy_, "TOVC_CLIPBOARD", False);
    XFixesSelectSelectionInput(dpy_, root_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(dpy_, False);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }

  ~X11() override {
    thread_ = {};  // stops (the stop callback wakes the poll) and joins
    close(wake_);
    XCloseDisplay(dpy_);
  }
  X11(const X11&) = delete;
  X11& operator=(const X11&) = delete;

  base::Result<std::string> Get() override { return post(Request{false, {}, {}}); }

  std::uint32_t Seq() override { return seq_.load(); }

  base::Status Set(const std::string& text) override {
    if (text.find('\0') != std::string::npos)
      return base::Fail("invalid argument: text contains a zero character");
    auto r = post(Request{true, base::ValidUTF8(text), {}});
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  base::Result<std::string> post(Request req) {
    auto answer = req.done.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(req));
    }
    wake();
    return answer.get();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

  // --- everything below runs on the clipboard thread ---

  void run(std::stop_token st) {
    std::stop_callback onStop(st, [this] { wake(); });
    while (!st.stop_requested()) {
      startRequests();
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        handle(e);
      }
      if (fetch_ && Clock::now() >= fetch_->deadline) finishFetch(base::Fail("clipboard busy"));
      if (!fetch_ && !waiting_.empty()) continue;  // a Get just finished: start the next
      waitForWork();
    }
    if (fetch_) finishFetch(base::Fail("clipboard busy"));
    std::lock_guard lock(mu_);
    for (auto& q : {&waiting_, &queue_}) {
      for (auto& r : *q) r.done.set_value(base::Fail("clipboard busy"));
      q->clear();
    }
  }

  void waitForWork() {
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_, POLLIN, 0}};
    int timeout = -1;
    if (fetch_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(fetch_->deadline - Clock::now());
      timeout = int(std::max<std::int64_t>(0, left.count()));
    }
    XFlush(dpy_);
    poll(fds, 2, timeout);
    std::uint64_t n;
    (void)!read(wake_, &n, sizeof n);
  }

  void startRequests() {
    {
      std::lock_guard lock(mu_);
      for (auto& r : queue_) waiting_.push_back(std::move(r));
      queue_.clear();
    }
    // Sets go at once; Gets one at a time, each in its turn.
    while (!waiting_.empty()) {
      if (waiting_.front().set) {
        Request r = std::move(waiting_.front());
        waiting_.pop_front();
        r.done.set_value(take(std::move(r.text)));
        continue;
      }
      if (fetch_) return;
      Request r = std::move(waiting_.front());
      waiting_.pop_front();
      startGet(std::move(r));
    }
  }

  base::Result<std::string> take(std::string text) {
    owned_ = std::move(text);
    XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
    if (XGetSelectionOwner(dpy_, clipboard_) != win_) {
      owned_.reset();
      return base::Fail("couldn't set the clipboard");
    }
    // Count our own change before Set returns, so that a caller comparing
    // Seq afterwards doesn't mistake it for someone else's.
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      handle(e);
    }
    return std::string();
  }

  void startGet(Request r) {
    if (owned_) return r.done.set_value(cut(*owned_));
    if (XGetSelectionOwner(dpy_, clipboard_) == None) return r.done.set_value(std::string());
    XDeleteProperty(dpy_, win_, prop_);
    XConvertSelection(dpy_, clipboard_, utf8_, prop_, win_, CurrentTime);
    fetch_ = Fetch{std::move(r), Clock::now() + kOwnerWait, false, {}};
  }

  void finishFetch(base::Result<std::string> result) {
    fetch_->req.done.set_value(std::move(result));
    fetch_.reset();
    XDeleteProperty(dpy_, win_, prop_);
  }

  void handle(const XEvent& e) {
    if (e.type == fixesEvents_ + XFixesSelectionNotify) {
      seq_.fetch_add(1);
      return;
    }
    switch (e.type) {
      case SelectionRequest:
        serve(e.xselectionrequest);
        break;
      case SelectionClear:
        if (e.xselectionclear.selection == clipboard_) owned_.reset();
        break;
      case SelectionNotify:
        if (fetch_ && !fetch_->incremental && e.xselection.selection == clipboard_) received(e.xselection);
        break;
      case PropertyNotify:
        if (fetch_ && fetch_->incremental && e.xproperty.atom == prop_ &&
            e.xproperty.state == PropertyNewValue) {
          nextPiece();
        }
        break;
      default:
        break;
    }
  }

  // Reads (and deletes) our transfer property; nullopt when it is missing.
  std::optional<std::pair<Atom, std::string>> readProperty() {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, win_, prop_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n,
                           &after, &data) != Success ||
        type == None) {
      return std::nullopt;
    }
    std::string bytes;
    if (data && format == 8) bytes.assign(reinterpret_cast<const char*>(data), n);
    if (data) XFree(data);
    return std::pair{type, std::move(bytes)};
  }

  void received(const XSelectionEvent& e) {
    // The owner has no text to give: like an image-only clipboard.
    if (e.property == None) return finishFetch(std::string());
    auto prop = readProperty();
    if (!prop) return finishFetch(std::string());
    if (prop->first == incr_) {
      // Large texts come in pieces, each announced by a new property value.
      fetch_->incremental = true;
      fetch_->deadline = Clock::now() + kOwnerWait;
      return;
    }
    finishFetch(prop->first == utf8_ ? cut(prop->second) : std::string());
  }

  void nextPiece() {
    auto prop = readProperty();
    if (!prop) return;
    if (prop->second.empty()) return finishFetch(prop->first == utf8_ ? cut(fetch_->data) : std::string());
    if (fetch_->data.size() < 4 * kMaxUnits) fetch_->data += prop->second;
    fetch_->deadline = Clock::now() + kOwnerWait;
  }

  void serve(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    // Old clients name no property; the target's name is then used.
    const Atom property = r.property == None ? r.target : r.property;
    if (r.selection == clipboard_ && owned_ && r.owner == win_) {
      if (r.target == targets_) {
        const Atom offered[] = {targets_, utf8_, mime_};
        XChangeProperty(dpy_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
        reply.property = property;
      } else if ((r.target == utf8_ || r.target == mime_) && fitsOneRequest(owned_->size())) {
        XChangeProperty(dpy_, r.requestor, property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(owned_->data()), int(owned_->size()));
        reply.property = property;
      }
    }
    XSendEvent(dpy_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
  }

  // Texts are given in one piece; one too large for a single request is
  // refused rather than sent incrementally.
  bool fitsOneRequest(std::size_t bytes) const {
    long words = XExtendedMaxRequestSize(dpy_);
    if (words == 0) words = XMaxRequestSize(dpy_);
    return bytes + 64 < std::size_t(words) * 4;
  }

  Display* dpy_;  // owned; used by the clipboard thread only (and here before it starts)
  int fixesEvents_;
  Window root_ = 0, win_ = 0;
  Atom clipboard_ = 0, utf8_ = 0, targets_ = 0, incr_ = 0, mime_ = 0, prop_ = 0;
  int wake_ = -1;  // eventfd: new requests, or stop
  std::atomic<std::uint32_t> seq_{0};

  std::mutex mu_;
  std::deque<Request> queue_;  // posted by callers, under mu_

  // The clipboard thread's own state.
  std::deque<Request> waiting_;
  std::optional<Fetch> fetch_;
  std::optional<std::string> owned_;  // our text while we own the selection

  std::jthread thread_;  // last: started when everything above is ready
};

}  // namespace

std::shared_ptr<control::Clipboard> NewNative() {
  Display* dpy = capture::OpenXDisplay();
  if (!dpy) return nullptr;
  int events = 0, errors = 0;
  if (!XFixesQueryExtension(dpy, &events, &errors)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_shared<X11>(dpy, events);
}

}  // namespace tovc::clipboard
