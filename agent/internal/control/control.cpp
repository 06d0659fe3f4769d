/*
 * Dispatches each data-channel message from the technician's console by channel label and message
 * type. Each request is checked against permissions, the pause and any question on the customer's
 * screen, then either carried out through the Deps interfaces or counted as dropped. Slow work
 * leaves the receive thread through two bounded queues. clipSets_ feeds the watcher thread, which
 * also polls the clipboard's Seq every 700 ms to send the customer's copies. screenJobs_ feeds one
 * worker that runs monitor switches and info messages in arrival order. mu_ guards the drop count,
 * the last seen clipboard Seq and the terminal pointers. Close cancels ctx_, which ends both queue
 * waits, then joins everything.
 */
#include "control/control.h"

#include <cmath>
#include <set>

#include "base/utf.h"
#include "control/files.h"
#include "control/msg.h"
#include "control/term.h"

namespace tovc::control {

namespace {

using base::Json;

// The time between clipboard Seq checks, counted from the end of the previous check.
constexpr auto kClipboardTick = std::chrono::milliseconds(700);
// The longest clipboard text, in bytes, accepted in either direction; texts going out must also
// fit one channel message.
constexpr std::size_t kMaxClipboard = 1048576;
// Only the first 16 console features are passed on; the rest are cut, not refused.
constexpr std::size_t kMaxFeatures = 16;
constexpr std::size_t kMinMarkPoints = 2;
// Mark point counts outside 2 to 2000 are refused; both ends are allowed.
constexpr std::size_t kMaxMarkPoints = 2000;
// A count of decoded characters, removed ones included.
constexpr std::size_t kMaxChatChars = 2000;

// The transparent comparator allows lookup without building a key string.
const std::set<std::string, std::less<>> kQualityPresets = {"auto", "sharp", "smooth", "low"};

// One notice answers clip, tool and reboot while sharing is paused.
const Json kPausedNotice = {{"t", "notice"}, {"text", "The customer has paused sharing."}};

bool inputGroup(std::string_view t) {
  // These types inject input, so they all go through inputBlocked and the control permission.
  return t == "btn" || t == "key" || t == "type" || t == "combo" || t == "wheel" || t == "release";
}

// Wheel deltas arrive as 64-bit values and are pinned to int's limits instead of wrapping; for
// example, 3000000000 becomes 2147483647.
int saturate(std::int64_t v) {
  return static_cast<int>(
      std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool bidiMark(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  // Counts decoded code points for the audit's "chars"; "héllo" gives 5, though it takes 6 bytes.
  base::ForEachCodePoint(s, [&](char32_t) { ++n; });
  return n;
}

}  // namespace

std::string cleanChat(std::string_view s) {
  std::string out;
  std::size_t seen = 0, i = 0;
  // Stops after kMaxChatChars decoded characters, removed ones included. For example, 1999 CRs
  // followed by "abc" keep only "a".
  while (i < s.size() && seen < kMaxChatChars) {
    // DecodeUTF8 moves i past what it read. The CleanChat cases show an invalid byte being
    // replaced and kept, not dropped.
    char32_t c = base::DecodeUTF8(s, i);
    ++seen;
    // CR counts as a control here, so "\r\n" becomes "\n".
    bool control = c < 0x20 && c != U'\n' && c != U'\t';
    // c is a decoded code point, so 0x80–0x9F are C1 characters, not raw bytes.
    if (control || c == 0x7F || (c >= 0x80 && c <= 0x9F) || bidiMark(c)) continue;
    base::AppendUTF8(out, c);
  }
  return out;
}

double clamp01(double v) {
  // NaN compares false with everything, so it needs its own check before the range tests.
  if (std::isnan(v) || v < 0) return 0;
  return v > 1 ? 1 : v;
}

Handler::Handler(Deps d) : d_(std::move(d)) {
  // Stop and Close cancel ctx_; every queue wait in the handler uses it.
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  if (d_.Clipboard) {
    // Starting from the current Seq means whatever was on the clipboard before the handler existed
    // is never sent.
    lastClp_ = d_.Clipboard->Seq();
    watcher_ = std::jthread([this] { watchClipboard(); });
  }
  // The screen worker always runs, even without Screen, because info messages go through it too.
  screenWorker_ = std::jthread([this] { serveScreenJobs(); });
}

Handler::~Handler() { Close(); }

std::unique_ptr<Handler> New(Deps d) { return std::make_unique<Handler>(std::move(d)); }

// During a pause, messages on other channels return without being counted as drops. An unknown
// label is counted only when not paused.
void Handler::Handle(std::string_view label, std::span<const std::uint8_t> data, bool text) {
  // File transfer keeps its own rules through a pause: a cancel must still
  // stop a send, and a file on its way must not lose pieces.
  if (paused() && label != "ctl" && label != "file") return;
  if (label == "ctl") {
    handleCtl(data);
  } else if (label == "ptr") {
    handlePtr(data);
  } else if (label == "file") {
    // Needs both the permission and an implementation; otherwise each message counts one drop.
    if (has("files") && d_.Files) {
      d_.Files->Handle(*this, data, text);
    } else {
      drop("files");
    }
  } else if (label == "term") {
    handleTerm(data);
  } else {
    drop("channel");
  }
}

void Handler::handleCtl(std::span<const std::uint8_t> data) {
  auto m = decodeCtl(data, kMaxCtlBytes);
  // Oversized, malformed or mistyped JSON counts one "bad message" drop.
  if (!m) return drop("bad message");
  const std::string& t = m->T;
  // Checked before any permission, so a paused customer's console learns why nothing happened.
  if ((t == "clip" || t == "tool" || t == "reboot") && paused()) return SendCtl(kPausedNotice);
  if (inputGroup(t)) {
    // Blocked input is neither carried out nor counted as a drop.
    if (inputBlocked()) return;
    if (!has("control") || !d_.Input) return drop("control");
    return controlMsg(*m);
  }
  if (t == "chat") return chat(*m);
  if (t == "clip") return clip(*m);
  if (t == "mark") return mark(*m, false);
  if (t == "mark.clear") return mark(*m, true);
  if (t == "tool") return tool(*m);
  if (t == "hello") return hello(*m);
  if (t == "reboot") return reboot(m->Mode);
  if (t == "monitor") return monitor(*m);
  if (t == "quality") {
    // An unknown preset name is ignored without counting a drop.
    if (kQualityPresets.contains(m->Name) && d_.OnQuality) d_.OnQuality(m->Name);
    return;
  }
  // Any type not handled above counts as dropped.
  drop("unknown message");
}

void Handler::controlMsg(const CtlMsg& m) {
  auto& in = *d_.Input;
  if (m.T == "btn") {
    // A position of exactly (0,0) is taken as no position, so a button press there moves nothing;
    // negative coordinates also skip the move.
    if (m.X >= 0 && m.Y >= 0 && !(m.X == 0 && m.Y == 0)) move(m.X, m.Y);
    // Numbers outside the int range are no button at all.
    int b = (m.B < 0 || m.B > std::numeric_limits<int>::max()) ? -1 : static_cast<int>(m.B);
    (void)in.Button(b, m.Down);
  } else if (m.T == "key") {
    // Unknown key codes such as "NotAKey" are skipped without counting a drop.
    if (input::ValidCode(m.Code)) (void)in.Key(m.Code, m.Down);
  } else if (m.T == "type") {
    (void)in.Text(m.Text);
  } else if (m.T == "combo") {
    // This combo never reaches PressCombo; the console gets a notice instead.
    if (m.Name == "ctrl_alt_del") {
      SendCtl(
          {{"t", "notice"},
           {"text",
            "Ctrl+Alt+Del can't be sent from here. Use \"Task Manager\" or ask the customer to press it."}});
      return;
    }
    (void)input::PressCombo(in, m.Name);
  } else if (m.T == "wheel") {
    (void)in.Wheel(saturate(m.DX), saturate(m.DY));
  } else if (m.T == "release") {
    in.ReleaseAll();
  }
}

void Handler::chat(const CtlMsg& m) {
  if (!has("chat") || !d_.UI) return drop("chat");
  // A text that cleans to nothing, such as a lone "\r", shows nothing.
  std::string text = cleanChat(m.Text);
  if (!text.empty()) d_.UI->Chat(d_.TechName, text);
}

void Handler::clip(const CtlMsg& m) {
  if (!has("clipboard") || !d_.Clipboard) return drop("clipboard");
  // An over-long text is ignored without counting a drop.
  if (m.Text.size() > kMaxClipboard) return;
  // A clipboard held by another program can take a while; more texts than
  // the queue holds are refused rather than waited for.
  if (!clipSets_.TryPush(m.Text)) drop("clipboard busy");
}

void Handler::setClipboard(const std::string& text) {
  // May block while another program holds the clipboard, which is why it runs only on the watcher
  // thread.
  auto st = d_.Clipboard->Set(text);
  {
    std::lock_guard lock(mu_);
    // Recording the Seq after our own Set keeps the next tick from sending the same text back to
    // the technician. This happens even when Set failed.
    lastClp_ = d_.Clipboard->Seq();
  }
  if (st) audit("clipboard", {{"direction", "to_customer"}, {"chars", codePoints(text)}});
}

void Handler::mark(const CtlMsg& m, bool clear) {
  // Unlike laser points, marks are refused while paused and count a drop.
  if (!has("control") || !d_.Laser || paused()) return drop("control");
  if (clear) return d_.Laser->Clear();
  if (m.Pts.size() < kMinMarkPoints || m.Pts.size() > kMaxMarkPoints) return drop("bad mark");
  std::vector<Point> pts;
  pts.reserve(m.Pts.size());
  // Each coordinate is pinned into [0,1]; (-3,7) becomes (0,1).
  for (const auto& p : m.Pts) pts.push_back({clamp01(p.X), clamp01(p.Y)});
  d_.Laser->Mark(pts);
}

void Handler::hello(const CtlMsg& m) {
  if (d_.OnHello) {
    std::vector<std::string> features(m.Features.begin(),
                                      m.Features.begin() + std::min(m.Features.size(), kMaxFeatures));
    d_.OnHello(features);
  }
  // Every hello gets an info answer, whether or not OnHello is set.
  queueInfo();
}

void Handler::monitor(const CtlMsg& m) {
  if (!d_.Screen) return;
  // When the queue is full, the switch is lost and counted as a drop.
  if (!screenJobs_.TryPush(m.I)) drop("monitor busy");
}

// A full queue holds a job that sends a fresh info after this moment.
void Handler::queueInfo() { (void)screenJobs_.TryPush(std::nullopt); }

void Handler::serveScreenJobs() {
  for (;;) {
    // The outer optional empties when ctx_ is cancelled, which ends the worker. An empty inner
    // value means an info with no switch.
    auto job = screenJobs_.Pop(ctx_);
    if (!job) return;
    // An info follows every switch, so the console sees the current monitor even when Select
    // failed.
    if (*job) switchMonitor(**job);
    sendInfo();
  }
}

void Handler::switchMonitor(std::int64_t i) {
  // Indexes outside the int range are passed as -1 instead of being truncated.
  int index = (i < 0 || i > std::numeric_limits<int>::max()) ? -1 : static_cast<int>(i);
  if (d_.Screen->Select(index)) {
    // Only a successful switch is audited and reported, with the index as it was sent.
    audit("monitor", {{"monitor", i}});
    if (d_.OnMonitor) d_.OnMonitor();
  }
}

void Handler::handlePtr(std::span<const std::uint8_t> data) {
  auto m = decodeCtl(data, kMaxPtrBytes);
  if (!m) return drop("bad pointer message");
  if (m->T == "laser") {
    if (!has("control") || !d_.Laser) return drop("control");
    // Laser points skip inputBlocked, so they still show while a question is on screen.
    return d_.Laser->Point(clamp01(m->X), clamp01(m->Y));
  }
  if (!has("control") || !d_.Input) return drop("control");
  if (inputBlocked()) return;
  move(m->X, m->Y);
}

void Handler::move(double x, double y) {
  // With no screen, or a monitor of zero size, the move is dropped silently.
  capture::Monitor mon = d_.Screen ? d_.Screen->Current() : capture::Monitor{};
  if (mon.W == 0 || mon.H == 0) return;
  (void)d_.Input->Move(input::Rect{mon.X, mon.Y, mon.W, mon.H}, x, y);
}

bool Handler::inputBlocked() {
  bool asking = d_.Asking && d_.Asking();
  bool allowed = !asking && !paused();
  if (allowed) {
    // An allowed message ends the blocked spell, so the next block releases again.
    blocked_.store(false);
    return false;
  }
  // exchange returns the old flag, so ReleaseAll runs only on the first blocked message of a spell
  // and frees anything still held.
  if (!blocked_.exchange(true) && d_.Input) d_.Input->ReleaseAll();
  return true;
}

void Handler::drop(const std::string& why) {
  std::int64_t n;
  {
    std::lock_guard lock(mu_);
    // Counted under mu_ because drop is called from several threads.
    n = ++dropped_;
  }
  // Audits the 1st, 100th, 200th and later refusals, each with the reason of that refusal.
  if (d_.Audit && (n == 1 || n % 100 == 0)) audit("perm_refused", {{"what", why}, {"count", n}});
}

std::int64_t Handler::Dropped() {
  std::lock_guard lock(mu_);
  return dropped_;
}

void Handler::audit(const std::string& event, const Json& detail) {
  if (d_.Audit) d_.Audit(event, detail);
}

void Handler::activity(const std::string& text) {
  if (d_.UI) d_.UI->Activity(text);
}

bool Handler::has(const std::string& perm) { return d_.Perms && d_.Perms->Has(perm); }

bool Handler::paused() { return d_.Paused && d_.Paused(); }

Json Handler::permList() {
  std::vector<std::string> list = d_.Perms ? d_.Perms->List() : std::vector<std::string>{};
  // An empty permission list is sent as JSON null rather than as [].
  if (list.empty()) return nullptr;
  return list;
}

void Handler::sendInfo() {
  // A copy each time, so the keys set below never stick in d_.Info; an Info that is not an object
  // is replaced.
  Json info = d_.Info.is_object() ? d_.Info : Json::object();
  info["t"] = "info";
  info["perms"] = permList();
  if (d_.Screen) {
    info["monitors"] = d_.Screen->Monitors();
    info["monitor"] = d_.Screen->Current().Index;
  }
  Json features = Json::array();
  // Features of the deps that are present, in a fixed order; pause, quality and pointer are always
  // added after them.
  const std::pair<bool, const char*> optional[] = {
      {bool(d_.Input), "control"},  {bool(d_.Clipboard), "clipboard"}, {bool(d_.Files), "files"},
      {bool(d_.Shell), "terminal"}, {bool(d_.Tools), "tools"},         {bool(d_.Power), "reboot"},
      {bool(d_.Laser), "laser"},
  };
  for (const auto& [present, name] : optional) {
    if (present) features.push_back(name);
  }
  for (const char* name : {"pause", "quality", "pointer"}) features.push_back(name);
  info["features"] = features;
  SendCtl(info);
}

void Handler::watchClipboard() {
  auto tick = base::Clock::now() + kClipboardTick;
  for (;;) {
    // A queued text does not move the deadline, so ticks keep their pace while texts arrive.
    auto text = clipSets_.Pop(ctx_, tick);
    if (text) {
      setClipboard(*text);
    } else if (text.error().Is(base::ErrTimeout)) {
      clipboardTick();
      tick = base::Clock::now() + kClipboardTick;
    } else {
      return;
    }
  }
}

void Handler::clipboardTick() {
  std::uint32_t seq = d_.Clipboard->Seq();
  std::uint32_t last;
  {
    std::lock_guard lock(mu_);
    last = lastClp_;
    // lastClp_ moves on even when nothing is sent. That keeps copies made while paused or without
    // the permission from going out later.
    lastClp_ = seq;
  }
  // What was copied without the permission or while sharing was paused is
  // never sent, not even when the permission or the sharing comes back.
  if (!has("clipboard") || paused() || seq == last) return;
  auto text = d_.Clipboard->Get();
  // A failed read, an empty text and an over-long text are all skipped without a word.
  if (!text || text->empty() || text->size() > kMaxClipboard) return;
  Json msg = {{"t", "clip"}, {"text", *text}};
  // JSON escaping can make the message bigger than the text. A 600 KiB text passes kMaxClipboard
  // but not the message limit, so a notice goes instead.
  if (base::Dump(msg).size() > kMaxChannelMessage) {
    SendCtl({{"t", "notice"}, {"text", "The customer copied a text that is too long to send from here."}});
    return;
  }
  // Audited only when the send succeeded; a failed send is neither retried nor audited.
  if (sendOn("ctl", msg)) audit("clipboard", {{"direction", "to_tech"}, {"chars", codePoints(*text)}});
}

bool Handler::sendOn(std::string_view label, const Json& v) {
  if (!d_.Send) return false;
  std::string text = base::Dump(v);
  // Always sent as a text message; false without Send or when Send returns an error.
  return d_.Send(label, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true)
      .has_value();
}

void Handler::SendCtl(const Json& v) { (void)sendOn("ctl", v); }

void Handler::CustomerChat(const std::string& text) {
  // Without the chat permission the customer's line is dropped and not counted.
  if (!has("chat")) return;
  std::string clean = cleanChat(text);
  if (!clean.empty()) SendCtl({{"t", "chat"}, {"text", clean}});
}

void Handler::PermsChanged() { queueInfo(); }

void Handler::ReleaseInput() {
  if (d_.Input) d_.Input->ReleaseAll();
}

void Handler::PeerChanged() {
  if (d_.Files) d_.Files->PeerChanged();
}

void Handler::Stop() { cancel_(); }

void Handler::Close() {
  // Only the first call proceeds, so the destructor's call after an explicit Close does nothing.
  if (closed_.exchange(true)) return;
  // Cancelling first makes the watcher and the screen worker leave their queue waits before the
  // joins below.
  cancel_();
  std::shared_ptr<Terminal> term;
  {
    std::lock_guard lock(mu_);
    // The pointer is copied under mu_ and closed outside it.
    term = term_;
  }
  if (term) term->Close();
  if (d_.Files) d_.Files->Close();
  ReleaseInput();
  if (watcher_.joinable()) watcher_.join();
  if (screenWorker_.joinable()) screenWorker_.join();
  // Waits for the tool and restart tasks that were started.
  tasks_.Wait();
  // The terminal's waiter clears term_ on its way out; join it outside mu_.
  term.reset();
  std::vector<std::shared_ptr<Terminal>> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(endedTerms_);
    // A terminal still in term_ moves into ended, so that no Terminal is destroyed while mu_ is
    // held.
    if (term_) ended.push_back(std::move(term_));
  }
  ended.clear();
}

}  // namespace tovc::control
