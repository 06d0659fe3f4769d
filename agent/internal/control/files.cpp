#include "control/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "base/queue.h"
#include "control/control.h"
#include "control/fsutil.h"
#include "control/msg.h"
#include "control/paths.h"
#include "crypto/crypto.h"

namespace tovc::control {

namespace fs = std::filesystem;
using base::Json;

namespace {

constexpr auto kPausePoll = std::chrono::milliseconds(100);
constexpr auto kPaceCatchUp = std::chrono::milliseconds(50);

const char* const kTooBig = "That file is too big (4 GB at most).";
const char* const kCantSave = "Couldn't save the file.";
const char* const kNotIntact = "The file didn't arrive intact. Please send it again.";
const char* const kPaused = "The customer has paused sharing.";

// Why a read of a file on this PC ended before its end, as audited.
const char* const kCancelled = "cancelled";
const char* const kConnectionLost = "connection lost";
const char* const kReadFailed = "failed";
const char* const kSessionEnded = "session ended";

// A running SHA-256.
class Digest {
 public:
  void Update(const void* p, std::size_t n) { h_.Update({static_cast<const std::uint8_t*>(p), n}); }
  // Lower-case hexadecimal.
  std::string Hex() { return crypto::Hex(h_.Final()); }

 private:
  crypto::Sha256 h_;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool equalFold(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// 1234567 as "1,234,567".
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// One piece of the arriving file, or (with `end`) the console's digest after
// the last piece.
struct Files::Piece {
  std::vector<std::uint8_t> data;
  std::optional<std::string> end;
};

// A file going out: what was asked for, how much of it went, how it ended.
struct Files::Outgoing {
  std::string id, path, base;
  bool byCustomer = false;
  std::int64_t size = 0;        // as found when the read started
  std::int64_t sent = 0;        // bytes that went out
  bool started = false;         // the read was recorded as started
  bool done = false;            // sent to the end and answered
  bool released = false;        // the sending slot was given back
  const char* ended = nullptr;  // why the read stopped early
};

struct Files::Incoming {
  std::string id, name;
  std::int64_t size = 0;
  std::int64_t got = 0;                // bytes taken so far (receive thread)
  std::atomic<std::size_t> queued{0};  // bytes waiting for the writer
  // Ends the writer, which then deletes the temporary file.
  base::Ctx ctx;
  base::CancelFunc stop;
  base::Queue<Piece> pieces{kMaxQueuedPieces + 1};  // room for the end mark
};

Files::Files(std::string dir, base::Clock::duration idle) : Dir(std::move(dir)), idle_(idle) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  removeStaleParts();
}

Files::~Files() { Close(); }

std::shared_ptr<Files> NewFiles(std::string dir, base::Clock::duration idle) {
  return std::make_shared<Files>(std::move(dir), idle);
}

bool Files::waitWhilePaused(Handler& h, const base::Ctx& ctx) {
  while (h.paused()) {
    if (!base::SleepFor(ctx, kPausePoll)) return false;
  }
  return true;
}

// Temporary files that no running transfer holds were left behind by an
// earlier run that didn't end cleanly (killed, crashed, power lost).
void Files::removeStaleParts() {
  std::error_code ec;
  fs::directory_iterator it(u8path(Dir), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = u8string(it->path().filename());
    if (!name.starts_with(".tovc-") || !name.ends_with(".part")) continue;
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    TempFile::RemoveIfAbandoned(u8string(it->path()));
  }
}

void Files::Handle(Handler& h, std::span<const std::uint8_t> data, bool text) {
  if (!text) return chunk(h, data);
  auto decoded = decodeFile(data);
  if (!decoded) return h.drop("bad file message");
  const FileMsg& m = *decoded;
  if (m.T == "put") return put(h, m);
  if (m.T == "end") return end(m);
  if (m.T == "cancel") return cancelMsg(m);
  if (m.T == "get") return startSend(h, m.ID, m.Path, false);
  if (m.T == "list") return startList(h, m.Path);
  h.drop("unknown file message");
}

void Files::Offer(Handler& h, const std::string& path) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  startSend(h, "c" + std::to_string(now % 1000000000000LL), path, true);
}

void Files::put(Handler& h, const FileMsg& m) {
  if (m.ID.empty() || m.Size < 0 || m.Size > kMaxFileSize) return fail(h, m.ID, kTooBig);
  auto in = std::make_shared<Incoming>();
  in->id = m.ID;
  in->name = SafeName(m.Name);
  in->size = m.Size;
  std::tie(in->ctx, in->stop) = base::WithCancel(ctx_);
  {
    std::lock_guard lock(mu_);
    if (in_) return fail(h, m.ID, "Another file is still arriving.");
    in_ = in;
  }
  if (!tasks_.TryGo([this, &h, in] { receive(h, in); })) abortIn(h, in, kCantSave);
}

void Files::chunk(Handler& h, std::span<const std::uint8_t> data) {
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    in = in_;
  }
  if (!in) return h.drop("file data without a file");
  if (static_cast<std::uint64_t>(in->got) + data.size() > static_cast<std::uint64_t>(in->size)) {
    return abortIn(h, in, "The file was bigger than announced.");
  }
  if (in->queued + data.size() > kMaxQueuedFileBytes || in->pieces.Size() >= kMaxQueuedPieces) {
    return abortIn(h, in, "The file arrived faster than this PC could save it. Please send it again.");
  }
  in->queued += data.size();
  in->pieces.TryPush(Piece{{data.begin(), data.end()}, std::nullopt});
  in->got += static_cast<std::int64_t>(data.size());
}

void Files::abortIn(Handler& h, const std::shared_ptr<Incoming>& in, const std::string& text) {
  {
    std::lock_guard lock(mu_);
    if (in_ == in) in_.reset();
  }
  in->stop();
  fail(h, in->id, text);
}

void Files::end(const FileMsg& m) {
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    if (!in_ || in_->id != m.ID) return;
    in = std::move(in_);
  }
  in->pieces.TryPush(Piece{{}, m.SHA256});
}

// The arriving file's own thread: creates the temporary file, writes the
// pieces as they come and stores the file at the end mark. It gives up when
// the transfer is stopped or no piece comes for idle_; the temporary file is
// deleted on every way out but success.
void Files::receive(Handler& h, const std::shared_ptr<Incoming>& in) {
  if (in->ctx->Done()) return;
  std::error_code ec;
  fs::create_directories(u8path(Dir), ec);
  if (ec || !fs::is_directory(u8path(Dir), ec)) {
    return abortIn(h, in, "Couldn't create the Mirra Connect folder.");
  }
  auto file = TempFile::Create(Dir);
  if (!file) return abortIn(h, in, kCantSave);
  Digest digest;
  std::int64_t written = 0;
  for (;;) {
    auto piece = in->pieces.Pop(in->ctx, base::Clock::now() + idle_);
    if (in->ctx->Done()) return;
    if (!piece && h.paused()) continue;  // the console may wait out the pause
    if (!piece) return abortIn(h, in, "The file stopped arriving. Please send it again.");
    if (piece->end) {
      if (written != in->size) return abortIn(h, in, kNotIntact);
      // Nothing new appears on the customer's PC while sharing is paused.
      if (!waitWhilePaused(h, in->ctx)) return;
      return store(h, in, std::move(*file), digest.Hex(), *piece->end);
    }
    if (!file->Write(piece->data)) return abortIn(h, in, "Couldn't write the file (disk full?).");
    digest.Update(piece->data.data(), piece->data.size());
    written += static_cast<std::int64_t>(piece->data.size());
    in->queued -= piece->data.size();
  }
}

void Files::store(Handler& h, const std::shared_ptr<Incoming>& in, TempFile file, const std::string& sum,
                  const std::string& want) {
  if (!equalFold(sum, want)) return fail(h, in->id, kNotIntact);
  auto final = file.Commit(Dir, in->name);
  if (!final) return fail(h, in->id, kCantSave);
  reply(h, {{"t", "saved"}, {"id", in->id}, {"name", *final}});
  h.audit("file_received", {{"name", *final}, {"size", in->size}, {"sha256", sum}});
  h.activity(h.d_.TechName + " sent you a file: " + *final + " (saved in Downloads\\Mirra Connect).");
}

void Files::cancelMsg(const FileMsg& m) {
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    if (in_ && in_->id == m.ID) in = std::move(in_);
    cancelID_ = m.ID;
    stopWhy_ = kCancelled;
  }
  if (in) in->stop();
}

void Files::PeerChanged() {
  std::shared_ptr<Incoming> in;
  {
    std::lock_guard lock(mu_);
    in = std::move(in_);
    if (outBusy_) {
      cancelID_ = outID_;
      stopWhy_ = kConnectionLost;
    }
  }
  if (in) in->stop();
}

// Checked, and the sending slot taken, on the caller's thread: a refused
// request costs no thread, and one send at most runs.
void Files::startSend(Handler& h, const std::string& id, const std::string& path, bool byCustomer) {
  if (id.empty()) return;
  auto clean = CheckPath(path);
  if (!clean) return fail(h, id, clean.error().Text());
  // The customer's own offer waits for the pause to end, like a send under way.
  if (!byCustomer && h.paused()) return fail(h, id, kPaused);
  if (!claimSend(id)) return fail(h, id, "Another file is already being copied.");
  Outgoing out;
  out.id = id;
  out.path = *clean;
  out.byCustomer = byCustomer;
  if (!tasks_.TryGo([this, &h, out]() mutable { send(h, out); })) {
    endSend(out);
    fail(h, id, "Couldn't start copying the file. Please try again.");
  }
}

bool Files::claimSend(const std::string& id) {
  std::lock_guard lock(mu_);
  if (outBusy_) return false;
  outBusy_ = true;
  outID_ = id;
  cancelID_.clear();
  return true;
}

void Files::send(Handler& h, Outgoing& out) {
  // Nothing of the file, not even its name, goes while sharing is paused.
  if (waitWhilePaused(h, ctx_)) sendFile(h, out);
  // Read before the slot is given back: the next send clears cancelID_.
  if (out.started && !out.done && !out.ended) out.ended = stopReason(out.id);
  endSend(out);
  if (out.ended) readEnded(h, out);
}

// The slot is given back once, by the send that took it. It is given back
// before the last answer goes out, so that a console that asks for the next
// file as soon as it hears the answer is not refused.
void Files::endSend(Outgoing& out) {
  if (std::exchange(out.released, true)) return;
  std::lock_guard lock(mu_);
  outBusy_ = false;
}

void Files::failSend(Handler& h, Outgoing& out, const std::string& text) {
  endSend(out);
  fail(h, out.id, text);
}

bool Files::cancelled(const std::string& id) {
  std::lock_guard lock(mu_);
  return cancelID_ == id;
}

// Why a send that stopped without a word of its own stopped.
const char* Files::stopReason(const std::string& id) {
  if (ctx_->Done()) return kSessionEnded;
  std::lock_guard lock(mu_);
  return cancelID_ == id ? stopWhy_ : kReadFailed;
}

void Files::readEnded(Handler& h, const Outgoing& out) {
  h.audit("file_read_ended", {{"path", out.path},
                              {"sent", out.sent},
                              {"size", out.size},
                              {"why", out.ended},
                              {"by_customer", out.byCustomer}});
  std::string part = grouped(out.sent) + " of " + grouped(out.size) + " bytes";
  h.activity(out.byCustomer
                 ? "Sending " + out.base + " to " + h.d_.TechName + " stopped after " + part + "."
                 : h.d_.TechName + " copied part of a file from your PC (" + part + "): " + out.path);
}

void Files::sendFile(Handler& h, Outgoing& out) {
  const std::string& id = out.id;
  const std::string& path = out.path;
  const bool byCustomer = out.byCustomer;
  std::error_code ec;
  const fs::path p = u8path(path);
  auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return failSend(h, out, "That isn't a file that can be copied.");
  auto size = fs::file_size(p, ec);
  if (ec || size > static_cast<std::uintmax_t>(kMaxFileSize)) return failSend(h, out, kTooBig);
  std::ifstream f(p, std::ios::binary);
  if (!f) return failSend(h, out, "Couldn't open that file (it may be in use or protected).");
  const std::string base = u8string(p.filename());
  out.base = base;
  out.size = static_cast<std::int64_t>(size);
  out.started = true;
  h.audit("file_read_started", {{"path", path}, {"size", size}, {"by_customer", byCustomer}});
  if (!reply(h, {{"t", "begin"}, {"id", id}, {"name", base}, {"size", size}, {"byCustomer", byCustomer}})) {
    out.ended = kConnectionLost;
    return;
  }

  Digest digest;
  std::int64_t& sent = out.sent;
  std::vector<char> buf(kFilePiece);
  auto planned = base::Clock::now();
  while (!ctx_->Done()) {
    if (cancelled(id)) return;
    if (!waitWhilePaused(h, ctx_)) return;
    // As fast as the channel drains: SCTP's congestion control sets the pace.
    if (h.d_.WaitRoom) {
      if (auto room = h.d_.WaitRoom(ctx_, "file"); !room) {
        if (!ctx_->Done()) out.ended = kConnectionLost;
        return;
      }
    }
    if (std::int64_t rate = h.d_.FileRate ? h.d_.FileRate() : 0; rate > 0) {
      // A piece that woke late may catch up a little, so that a busy machine
      // still gets near the rate, but an idle spell is not saved up.
      auto due = std::max(planned, base::Clock::now() - kPaceCatchUp);
      if (ctx_->WaitUntil(due)) return;
      planned = due + std::chrono::nanoseconds(std::int64_t{kFilePiece} * 8 * 1'000'000'000 / rate);
    }
    if (cancelled(id)) return;  // asked while the piece waited its turn
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::size_t n = static_cast<std::size_t>(f.gcount());
    if (f.bad()) {
      out.ended = kReadFailed;
      return failSend(h, out, "Couldn't read the file.");
    }
    if (n > 0) {
      digest.Update(buf.data(), n);
      if (!h.d_.Send ||
          !h.d_.Send("file", std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), n), false)) {
        out.ended = kConnectionLost;
        return;
      }
      sent += static_cast<std::int64_t>(n);
    }
    if (f.eof()) break;
  }
  if (ctx_->Done()) return;
  std::string sum = digest.Hex();
  endSend(out);
  if (!reply(h, {{"t", "end"}, {"id", id}, {"sha256", sum}, {"size", sent}})) {
    out.ended = kConnectionLost;
    return;
  }
  out.done = true;
  h.audit("file_sent", {{"path", path}, {"size", sent}, {"sha256", sum}, {"by_customer", byCustomer}});
  h.activity(byCustomer ? "You sent " + base + " to " + h.d_.TechName + "."
                        : h.d_.TechName + " copied a file from your PC: " + path);
}

// One listing at a time: a console that asks faster than folders are read
// is told to wait, and no request costs a thread of its own.
void Files::startList(Handler& h, const std::string& path) {
  auto refuse = [&](const char* text) { reply(h, {{"t", "listing"}, {"path", path}, {"error", text}}); };
  if (h.paused()) return refuse(kPaused);
  bool busy;
  {
    std::lock_guard lock(mu_);
    busy = std::exchange(listing_, true);
  }
  if (busy) return refuse("Another folder is still being listed. Please try again.");
  auto done = [this] {
    std::lock_guard lock(mu_);
    listing_ = false;
  };
  // Done before the answer goes, so that a console that asks for the next
  // folder as soon as it hears the answer is served.
  if (tasks_.TryGo([this, &h, path, done] {
        Json answer = list(h, path);
        done();
        reply(h, answer);
      })) {
    return;
  }
  done();
  refuse("Couldn't list that folder now. Please try again.");
}

Json Files::list(Handler& h, const std::string& path) {
  auto trimmed = trimSpace(path);
  if (trimmed.empty()) return {{"t", "listing"}, {"path", ""}, {"parent", ""}, {"entries", StartPlaces()}};
  auto clean = CheckPath(path);
  if (!clean) return {{"t", "listing"}, {"path", path}, {"error", clean.error().Text()}};
  h.audit("folder_listed", {{"path", *clean}});
  // One item more than is shown tells whether the listing was cut.
  auto entries = readFolder(*clean, kMaxListing + 1);
  if (!entries) return {{"t", "listing"}, {"path", *clean}, {"error", "Couldn't open that folder."}};
  const bool cut = entries->size() > kMaxListing;
  if (cut) entries->pop_back();
  std::stable_sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
    if (a.Dir != b.Dir) return a.Dir;
    return lower(a.Name) < lower(b.Name);
  });
  Json list = entries->empty() ? Json(nullptr) : Json(*entries);
  Json answer = {{"t", "listing"}, {"path", *clean}, {"parent", parentPath(*clean)}, {"entries", list}};
  if (cut) answer["truncated"] = true;
  // Long names can make even 2000 items too much for one message.
  return fitList(std::move(answer), "entries");
}

bool Files::reply(Handler& h, const Json& v) { return h.sendOn("file", v); }

void Files::fail(Handler& h, const std::string& id, const std::string& text) {
  reply(h, {{"t", "error"}, {"id", id}, {"error", text}});
}

void Files::Close() {
  cancel_();  // the arriving file's writer deletes its temporary file
  {
    std::lock_guard lock(mu_);
    in_.reset();
  }
  tasks_.Wait();
}

}  // namespace tovc::control
