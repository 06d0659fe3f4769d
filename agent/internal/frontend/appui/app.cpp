/*
 * Bridges the session code and the web page shown by the host window. Outgoing calls become JSON
 * messages that send delivers to the page as script. send queues them until the page reports ready
 * and remembers them, so a reloaded page can be rebuilt. Page messages enter through Post into a
 * bounded inbox drained by one thread, are decoded with size and depth limits and dispatched by
 * type. Answers to consent requests and questions reach the waiting caller through one-slot queues
 * keyed by a rising id. Closing cancels closed_, which ends every wait.
 */
#include "frontend/appui/app.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "macperm/macperm.h"
#include "notices/notices.h"

namespace tovc::appui {

namespace {

using base::Json;

// Types that replace the page's whole screen; sending one starts a new replay history.
const std::array<std::string_view, 6> screens = {"code", "wait", "consent", "setup", "live", "ended"};

// Shown under each offered permission; Ask looks these up with at(), so a screen permission
// without an entry here would throw.
const std::map<std::string, std::string> hints = {
    {"view", "Needed for remote support"},
    {"control", "So they can fix things for you"},
    {"clipboard", "Handy for passing links and text"},
    {"chat", "Type messages to each other"},
    {"files", "Saved in Downloads \u203a Mirra Connect"},
};

// Page messages arriving while this many wait in the inbox are dropped by Post.
constexpr std::size_t inboxSize = 64;
// At 300 entries the history is cut back to its first entry plus the newest 200.
constexpr std::size_t historyCut = 300;
constexpr std::size_t historyKeep = 200;
// Longest chat text accepted from the page, in bytes after trimming.
constexpr std::size_t maxChat = 2000;
// Page messages are flat objects with at most a list of strings inside.
constexpr int maxDepth = 4;

bool isScreen(std::string_view t) { return std::find(screens.begin(), screens.end(), t) != screens.end(); }

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string trimSpace(std::string_view s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Case-insensitive substring test, comparing one byte at a time.
bool containsNoCase(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

session::UIEvent chatEvent(const std::string& text) {
  session::UIEvent e;
  e.Chat = text;
  return e;
}

session::UIEvent fileEvent(const std::string& path) {
  session::UIEvent e;
  e.SendFile = path;
  return e;
}

session::UIEvent pauseEvent(int pause) {
  session::UIEvent e;
  e.Pause = pause;
  return e;
}

// One message from the page; members outside this list are ignored.
struct inMsg {
  std::string T;
  std::string Code;
  long long ID = 0;
  bool Allow = false;
  bool Yes = false;
  std::vector<std::string> Perms;
  std::string Text;
  std::string Which;
};

template <class T>
bool read(const Json& j, std::string_view key, T& out) {
  // When base::Field gives no value, out is left untouched and false is returned, which decode
  // reports as a wrong-type member.
  auto v = base::Field<T>(j, key);
  if (!v) return false;
  out = std::move(*v);
  return true;
}

// Parses a page message with bounded size and nesting; never throws.
base::Result<inMsg> decode(std::string_view raw) {
  // The size is checked before parsing, so an oversized message is never parsed.
  if (raw.size() > maxPageMessage) return base::Fail("page message too long");
  bool tooDeep = false;
  Json j = Json::parse(
      raw,
      [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > maxDepth) tooDeep = true;
        return !tooDeep;
      },
      /*allow_exceptions=*/false);
  if (tooDeep) return base::Fail("page message nested too deeply");
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  if (j.is_discarded() || !j.is_object()) return base::Fail("page message is not a JSON object");
  inMsg m;
  // Evaluation stops at the first member of the wrong type.
  bool ok = read(j, "t", m.T) && read(j, "code", m.Code) && read(j, "id", m.ID) &&
            read(j, "allow", m.Allow) && read(j, "yes", m.Yes) && read(j, "perms", m.Perms) &&
            read(j, "text", m.Text) && read(j, "which", m.Which);
  if (!ok) return base::Fail("page message has a member of the wrong type");
  return m;
}

}  // namespace

std::shared_ptr<App> App::New(std::shared_ptr<Host> host) {
  // The constructor is private, so every App is made here with its inbox thread running. The
  // thread holds a raw pointer, which is why the destructor joins it before any member goes.
  std::shared_ptr<App> app(new App(std::move(host)));
  app->inboxThread_ = std::jthread([a = app.get()] { a->inboxLoop(); });
  return app;
}

App::App(std::shared_ptr<Host> host)
    : host_(std::move(host)),
      codes_(std::make_shared<base::Queue<std::string>>(1)),
      events_(std::make_shared<base::Queue<session::UIEvent>>(8)),
      done_(std::make_shared<base::Queue<bool>>(1)),
      inbox_(std::make_shared<base::Queue<std::string>>(inboxSize)) {
  // closed_ is watched by every wait in this class; closeCtx_ cancels it.
  std::tie(closed_, closeCtx_) = base::WithCancel(base::Background());
}

// Order matters. Closing the inbox and cancelling closed_ wake the inbox thread's Pop, so the join
// returns. onFile starts no picker once closed_ is done, so the joins under pickersMu_ see every
// picker. The host is released only when no thread can still use it.
App::~App() {
  inbox_->Close();
  closeCtx_();
  if (inboxThread_.joinable()) inboxThread_.join();
  {
    std::lock_guard lock(pickersMu_);
    for (auto& t : pickers_) t.join();
    pickers_.clear();
  }
  host_.reset();
}

void App::inboxLoop() {
  while (true) {
    // Blocks until a message arrives or closed_ is cancelled; no value ends the loop.
    auto raw = inbox_->Pop(closed_);
    if (!raw) return;
    Receive(*raw);
  }
}

// Never blocks the caller; a full inbox drops the message.
void App::Post(std::string raw) { (void)inbox_->TryPush(std::move(raw)); }

void App::Receive(const std::string& raw) {
  auto m = decode(raw);
  // Messages that fail to decode are dropped without a reply.
  if (!m) return;
  const std::string& t = m->T;
  if (t == "ready") {
    onReady();
  } else if (t == "code") {
    onCode(m->Code);
  } else if (t == "consent") {
    onConsent(m->ID, m->Allow, m->Perms);
  } else if (t == "ask") {
    onAsk(m->ID, m->Yes);
  } else if (t == "confirm") {
    std::lock_guard lock(mu_);
    // Records whether the page reports a confirmation showing, for QuestionOpen.
    confirm_ = m->Yes;
  } else if (t == "chat") {
    onChat(m->Text);
  } else if (t == "file") {
    onFile();
  } else if (t == "pause") {
    (void)events_->TryPush(pauseEvent(1));
  } else if (t == "resume") {
    (void)events_->TryPush(pauseEvent(-1));
  } else if (t == "end") {
    onEnd();
  } else if (t == "close") {
    // Asks the host to quit, the same as Close.
    host_->Quit();
  } else if (t == "licences") {
    onLicences();
  }
  // "open-setting" opens nothing on these platforms; other types are ignored.
}

void App::onReady() {
  // evalMu_ is held from taking the scripts until they have run, so a send on another thread
  // cannot run its script in between, out of order.
  std::lock_guard order(evalMu_);
  std::vector<std::string> scripts;
  {
    std::lock_guard lock(mu_);
    // On the first ready the scripts queued during loading run. On a later ready the page is
    // rebuilt from the remembered history, and any confirmation it reported showing is taken as
    // gone.
    if (!ready_) {
      scripts = std::move(queue_);
    } else {
      scripts = replay();
      confirm_ = false;
    }
    ready_ = true;
    // After ready_ is set send never queues again, so the queue is emptied in both cases.
    queue_.clear();
  }
  for (const auto& s : scripts) host_->Eval(s);
}

std::vector<std::string> App::replay() {
  std::vector<std::string> out;
  // Version and development notice come first, whatever screen the history holds.
  for (const char* t : {"version", "dev"}) {
    if (auto it = fixed_.find(t); it != fixed_.end()) out.push_back(it->second);
  }
  for (const auto& m : history_) {
    // Questions and consent requests that were answered or given up are left out, so a reload
    // shows only those still waiting.
    if (m.t == "ask" && !waiting_.contains(m.id)) continue;
    if (m.t == "consent" && !consent_.contains(m.id)) continue;
    out.push_back(m.js);
  }
  return out;
}

void App::onCode(const std::string& raw) {
  std::string code = trimSpace(raw);
  // Accepts exactly six ASCII digits after trimming: " 123456 " passes, "12345" and "12 456" do
  // not.
  bool digits = code.size() == 6 &&
                std::all_of(code.begin(), code.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
  // The one-slot queue holds a single code; further codes are dropped until it is taken.
  if (digits) (void)codes_->TryPush(code);
}

void App::onConsent(long long id, bool allow, const std::vector<std::string>& perms) {
  std::shared_ptr<base::Queue<consent::Answer>> slot;
  std::vector<std::string> offered;
  {
    std::lock_guard lock(mu_);
    auto it = consent_.find(id);
    // An unknown or already answered id is ignored, so a repeated reply cannot answer twice.
    if (it == consent_.end()) return;
    slot = it->second;
    consent_.erase(it);
    if (auto o = offered_.find(id); o != offered_.end()) {
      offered = std::move(o->second);
      offered_.erase(o);
    }
  }
  consent::Answer a;
  a.Allow = allow;
  // Allowing always grants "view", plus each other permission that was offered for this id, once.
  // E.g. offered {view, chat} and sent {chat, files, chat} gives {view, chat}. A refusal carries
  // no permissions.
  if (allow) {
    a.Perms.push_back("view");
    for (const auto& p : perms) {
      if (p != "view" && contains(offered, p) && !contains(a.Perms, p)) a.Perms.push_back(p);
    }
  }
  (void)slot->TryPush(std::move(a));
}

void App::onAsk(long long id, bool yes) {
  std::shared_ptr<base::Queue<bool>> slot;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(id);
    // An unknown or already answered id is ignored.
    if (it == waiting_.end()) return;
    slot = it->second;
    waiting_.erase(it);
  }
  (void)slot->TryPush(yes);
}

void App::onChat(const std::string& raw) {
  std::string text = trimSpace(raw);
  // Text that is empty or longer than 2,000 bytes after trimming is dropped; so is any chat
  // arriving while the event queue is full.
  if (text.empty() || text.size() > maxChat) return;
  (void)events_->TryPush(chatEvent(text));
}

void App::onFile() {
  std::lock_guard lock(pickersMu_);
  // The check is made under pickersMu_, and the destructor cancels closed_ before taking that
  // lock, so no picker thread is added after the destructor's joins.
  if (closed_->Done()) return;
  // The dialog runs on its own thread so that page messages keep flowing.
  pickers_.emplace_back([this] {
    std::string path = host_->PickFile();
    // An empty path sends nothing.
    if (!path.empty()) (void)events_->TryPush(fileEvent(path));
  });
}

void App::onEnd() {
  std::function<void()> f;
  {
    std::lock_guard lock(mu_);
    // The callback is copied under mu_ and called outside it, so it may call methods that take
    // mu_.
    f = onEnd_;
  }
  if (f) f();
}

// Sent only when asked and never replayed: the text is long, and a page
// asks again when it needs it.
void App::onLicences() {
  // The licence text is embedded as JSON, so quotes and line breaks in it arrive escaped.
  std::string script = "window.tov&&window.tov.recv(" +
                       base::Dump({{"t", "licences"}, {"text", std::string(notices::Text())}}) + ")";
  std::lock_guard order(evalMu_);
  host_->Eval(script);
}

void App::OnEnd(std::function<void()> f) {
  std::lock_guard lock(mu_);
  onEnd_ = std::move(f);
}

void App::Closed() {
  // Runs once however often closing is reported. It closes done_, cancels closed_ (ending every
  // consent, question and setup wait) and calls the end callback.
  std::call_once(doneOnce_, [this] {
    done_->Close();
    closeCtx_();
    std::function<void()> f;
    {
      std::lock_guard lock(mu_);
      f = onEnd_;
    }
    if (f) f();
  });
}

void App::Close() { host_->Quit(); }

void App::Message(const std::string& title, const std::string& text) { host_->Alert(title, text); }

void App::send(const Json& message) {
  std::string json = base::Dump(message);
  // The guard makes the script do nothing when the page has not defined window.tov.
  std::string script = "window.tov&&window.tov.recv(" + json + ")";
  std::lock_guard order(evalMu_);
  {
    std::lock_guard lock(mu_);
    // Remembered even while queued, so a later reload can replay it.
    remember(message, script);
    // Before the first ready, scripts wait in queue_ in send order for onReady.
    if (!ready_) {
      queue_.push_back(std::move(script));
      return;
    }
  }
  host_->Eval(script);
}

void App::remember(const Json& message, const std::string& script) {
  std::string t;
  long long id = 0;
  if (auto it = message.find("t"); it != message.end() && it->is_string()) t = it->get<std::string>();
  if (auto it = message.find("id"); it != message.end() && it->is_number_integer()) id = it->get<long long>();
  // Version and development notice each keep only their latest script, outside the history, so
  // screen changes never drop them.
  if (t == "version" || t == "dev") {
    fixed_[t] = script;
    return;
  }
  // A screen message starts the history with itself as the first entry, which the cut below always
  // keeps.
  if (isScreen(t)) {
    history_.clear();
  } else if (history_.size() >= historyCut) {
    history_.erase(history_.begin() + 1, history_.end() - historyKeep);
  }
  history_.push_back({t, script, id});
}

void App::setLive(bool on) {
  bool changed;
  {
    std::lock_guard lock(mu_);
    // The host is told only on a change, and outside mu_.
    changed = live_ != on;
    live_ = on;
  }
  if (changed) host_->SetTopmost(on);
}

void App::ShowCodeEntry(const std::string& msg) {
  setLive(false);
  // The development notice goes to the banner, the usual hint nowhere (the
  // page has its own hint line); anything else is the entry's error.
  bool dev = containsNoCase(msg, "DEVELOPMENT");
  Json code = {{"t", "code"}};
  // A development notice goes to the banner with no error shown. An empty message, or one starting
  // with the usual hint, shows no error. Anything else becomes the entry's error.
  if (!msg.empty() && !msg.starts_with("Only use Mirra Connect") && !dev) {
    code["error"] = msg;
  } else if (dev) {
    send({{"t", "dev"}, {"text", msg}});
  }
  send(code);
}

void App::HideCodeEntry() {
  send({{"t", "wait"}, {"title", "Connecting to Tovrin\u2026"}, {"text", "This only takes a moment."}});
}

void App::Status(const std::string& text) { send({{"t", "status"}, {"text", text}}); }
void App::Activity(const std::string& text) { send({{"t", "activity"}, {"text", text}}); }
void App::Chat(const std::string& from, const std::string& text) {
  send({{"t", "chat"}, {"from", from}, {"text", text}});
}

void App::Connected(const std::string& tech, const std::vector<std::string>& perms) {
  setLive(true);
  send({{"t", "live"}, {"tech", tech}, {"perms", perms}});
}

void App::Recording(bool on) { send({{"t", "rec"}, {"on", on}}); }
void App::SharingPaused(bool on) { send({{"t", "paused"}, {"on", on}}); }

void App::Ended(const std::string& msg) {
  setLive(false);
  send({{"t", "ended"}, {"text", msg}});
}

void App::Version(const std::string& v) { send({{"t", "version"}, {"text", v}}); }
void App::DevNotice(const std::string& text) { send({{"t", "dev"}, {"text", text}}); }

std::pair<base::Ctx, base::CancelFunc> App::untilClosed(const base::Ctx& ctx, base::Registration& reg) {
  auto [child, cancel] = base::WithCancel(ctx);
  // reg ties the child's cancel to closed_, so the child ends when ctx ends or the window closes;
  // it lasts only while the caller keeps reg.
  reg = closed_->OnDone(cancel);
  return {child, cancel};
}

base::Result<consent::Answer> App::Ask(const base::Ctx& ctx, const consent::Request& r) {
  auto slot = std::make_shared<base::Queue<consent::Answer>>(1);
  long long id;
  Json perms = Json::array();
  {
    std::lock_guard lock(mu_);
    // Consent requests and questions share one counter, starting at 1.
    id = ++nextID_;
    consent_[id] = slot;
    std::vector<std::string> offered;
    for (const auto& p : r.Perms) {
      // Only screen permissions are offered, each once, in request order; onConsent accepts back
      // only what is recorded here for this id.
      if (!contains(consent::ScreenPerms, p) || contains(offered, p)) continue;
      offered.push_back(p);
      // "view" is shown locked because onConsent grants it on any allow.
      perms.push_back(
          {{"id", p}, {"label", consent::Describe.at(p)}, {"hint", hints.at(p)}, {"locked", p == "view"}});
    }
    offered_[id] = std::move(offered);
  }
  send({{"t", "consent"},
        {"id", id},
        {"tech", r.TechName},
        {"job", r.JobRef},
        {"resume", r.Resume},
        {"elevated", r.Elevated},
        {"perms", perms}});
  base::Registration reg;
  auto [wait, cancel] = untilClosed(ctx, reg);
  // Waits until the page answers, ctx ends or the window closes.
  auto answer = slot->Pop(wait);
  // The child context is released right after the wait, whatever ended it.
  cancel();
  if (answer) return *answer;
  {
    // With no answer, the id is withdrawn so that a late reply is ignored by onConsent.
    std::lock_guard lock(mu_);
    consent_.erase(id);
    offered_.erase(id);
  }
  // The caller's own cancellation or deadline is returned as an error; a closed window is a plain
  // refusal.
  if (auto err = ctx->Err()) return base::Fail(*err);
  return consent::Answer{};  // the window closed: a refusal
}

bool App::ask(const base::Ctx& ctx, Json message) {
  auto slot = std::make_shared<base::Queue<bool>>(1);
  long long id;
  {
    std::lock_guard lock(mu_);
    id = ++nextID_;
    waiting_[id] = slot;
  }
  message["t"] = "ask";
  message["id"] = id;
  send(message);
  base::Registration reg;
  auto [wait, cancel] = untilClosed(ctx, reg);
  auto reply = slot->Pop(wait);
  cancel();
  if (reply) return *reply;
  {
    // The id is withdrawn so a late reply is ignored by onAsk.
    std::lock_guard lock(mu_);
    waiting_.erase(id);
  }
  // Tells the page to take the question down; giving up counts as "no".
  send({{"t", "askCancel"}, {"id", id}});
  return false;
}

base::Result<bool> App::AskPerm(const base::Ctx& ctx, const std::string& tech, const std::string& perm) {
  // The permission name doubles as the icon name.
  return ask(ctx, {{"title", tech + " is asking for permission"},
                   {"text", consent::PermQuestion(tech, perm)},
                   {"yes", "Allow"},
                   {"no", "Don't allow"},
                   {"icon", perm}});
}

bool App::Confirm(const base::Ctx& ctx, const std::string& title, const std::string& question) {
  return ask(ctx, {{"title", title}, {"text", question}, {"yes", "Yes"}, {"no", "No"}, {"icon", "restart"}});
}

bool App::QuestionOpen() {
  std::lock_guard lock(mu_);
  // True while a consent request or question waits for the page, or the page reports a
  // confirmation showing.
  return !waiting_.empty() || !consent_.empty() || confirm_;
}

base::Status App::EnsureReady(const base::Ctx& ctx, const session::Readiness& r) {
  std::vector<readyStep> steps;
  // Screen comes before control in the page's list.
  if (r.Screen) steps.push_back({"screen", macperm::ScreenGranted});
  if (r.Control) steps.push_back({"control", macperm::ControlGranted});
  return ensureReady(ctx, steps, {});
}

base::Status App::ensureReady(const base::Ctx& ctx, const std::vector<readyStep>& steps,
                              const readyPace& pace) {
  // Every step's check runs each time, so `done` reflects the current state.
  auto check = [&steps] {
    std::vector<bool> done;
    for (const auto& s : steps) done.push_back(s.granted());
    return done;
  };
  auto done = check();
  auto all = [](const std::vector<bool>& d) {
    return std::all_of(d.begin(), d.end(), [](bool b) { return b; });
  };
  // When every step is already granted nothing is sent, so the page never shows the setup screen.
  if (all(done)) return {};
  Json list = Json::array();
  for (std::size_t i = 0; i < steps.size(); ++i)
    list.push_back({{"id", steps[i].id}, {"done", bool(done[i])}});
  send({{"t", "setup"}, {"steps", list}});
  auto start = base::Clock::now();
  // pace.giveUp bounds the whole wait; `wait` also ends when the window closes.
  auto [limited, cancelLimit] = base::WithTimeout(ctx, pace.giveUp);
  base::Registration reg;
  auto [wait, cancel] = untilClosed(limited, reg);
  while (!all(done)) {
    // A false result means the wait ended early. The caller's own error comes first, then a closed
    // window as canceled, otherwise the giveUp deadline.
    if (!base::SleepFor(wait, pace.tick)) {
      cancel();
      cancelLimit();
      if (auto err = ctx->Err()) return base::Fail(*err);
      if (closed_->Done()) return base::Fail(base::ErrCanceled);
      return base::Fail(base::ErrDeadlineExceeded);
    }
    done = check();
    // After slowAfter, steps still missing are flagged slow.
    bool late = base::Clock::now() - start > pace.slowAfter;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Each tick resends every step's state, not only the ones that changed.
      send({{"t", "setup-step"}, {"id", steps[i].id}, {"done", bool(done[i])}, {"slow", !done[i] && late}});
    }
  }
  cancel();
  cancelLimit();
  // Sent only once every step is granted.
  send({{"t", "setup-done"}});
  return {};
}

}  // namespace tovc::appui
