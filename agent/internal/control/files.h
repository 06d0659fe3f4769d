// File transfer over the "file" channel: one incoming and one outgoing file
// at a time, folder listings, and the customer's own offers. Every file is
// checked end to end with SHA-256; received files land in the files folder
// under cleaned, non-colliding names, and never anywhere else.
//
// Threads: Handle runs on the session's receive thread (so put, pieces, end
// and cancel keep their order) and never touches the disk there: an arriving
// file is written, checked and stored by a thread of its own, fed through a
// bounded queue. A send (or offer) and a listing each run on a thread of
// their own, at most one of each at a time. All are owned and joined by Close.
//
// While the customer has paused sharing, an arriving file goes on arriving
// but is stored only after the pause; a send (the customer's offer too)
// waits; the technician's new copies and listings are refused. Every read of a file on this PC is audited
// when it starts and however it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "control/control.h"
#include "control/fsutil.h"
#include "control/msg.h"
#include "control/paths.h"
#include "control/tasks.h"

namespace tovc::control {

class Handler;

inline constexpr std::int64_t kMaxFileSize = 4294967296;  // 4 GiB
inline constexpr std::size_t kFilePiece = 16384;
inline constexpr std::size_t kMaxFileText = 8192;
inline constexpr std::size_t kMaxListing = 2000;
// An arriving file's pieces waiting for the disk; beyond either bound the
// transfer fails rather than hold up the receive thread.
inline constexpr std::size_t kMaxQueuedFileBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxQueuedPieces = 4096;
// An arriving file that gets no data for this long ends.
inline constexpr base::Clock::duration kIncomingIdle = std::chrono::seconds(60);

class Files : public FileChannel {
 public:
  // Files land in `dir`, created (with its parents) when a file is announced.
  // Temporary files left there by earlier runs (no running transfer holds
  // them) are deleted. An arriving file without data for `idle` ends.
  explicit Files(std::string dir, base::Clock::duration idle = kIncomingIdle);
  ~Files() override;  // Close()
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // One message of the "file" channel.
  void Handle(Handler& h, std::span<const std::uint8_t> data, bool text) override;
  // The customer chose a file to send to the technician.
  void Offer(Handler& h, const std::string& path);
  // The peer connection was replaced or lost: the arriving file is discarded
  // and the outgoing send stops, without an answer (no one is left to hear it).
  void PeerChanged() override;
  // Stops the outgoing send, discards the arriving file (its temporary file
  // is deleted) and joins every thread started here. Idempotent.
  void Close() override;

  const std::string Dir;

 private:
  struct Incoming;
  struct Outgoing;
  struct Piece;

  // Waits while the customer has paused sharing; false when ctx ends first.
  static bool waitWhilePaused(Handler& h, const base::Ctx& ctx);
  void removeStaleParts();
  void startSend(Handler& h, const std::string& id, const std::string& path, bool byCustomer);
  bool claimSend(const std::string& id);
  void endSend(Outgoing& out);
  void failSend(Handler& h, Outgoing& out, const std::string& text);
  bool cancelled(const std::string& id);  // the send `id` was told to stop
  const char* stopReason(const std::string& id);
  void readEnded(Handler& h, const Outgoing& out);
  void startList(Handler& h, const std::string& path);
  void put(Handler& h, const FileMsg& m);
  void chunk(Handler& h, std::span<const std::uint8_t> data);
  void abortIn(Handler& h, const std::shared_ptr<Incoming>& in, const std::string& text);
  void end(const FileMsg& m);
  void receive(Handler& h, const std::shared_ptr<Incoming>& in);
  void store(Handler& h, const std::shared_ptr<Incoming>& in, TempFile file, const std::string& sum,
             const std::string& want);
  void cancelMsg(const FileMsg& m);
  void send(Handler& h, Outgoing& out);
  void sendFile(Handler& h, Outgoing& out);
  base::Json list(Handler& h, const std::string& path);  // the answer
  bool reply(Handler& h, const base::Json& v);           // false when not sent
  void fail(Handler& h, const std::string& id, const std::string& text);

  const base::Clock::duration idle_;
  std::mutex mu_;
  std::shared_ptr<Incoming> in_;
  bool outBusy_ = false;
  std::string outID_;  // the outgoing send's id while outBusy_
  std::string cancelID_;
  const char* stopWhy_ = nullptr;  // why cancelID_ was set, for the audit
  bool listing_ = false;           // a listing runs
  base::Ctx ctx_;
  base::CancelFunc cancel_;
  TaskGroup tasks_;
};

std::shared_ptr<Files> NewFiles(std::string dir, base::Clock::duration idle = kIncomingIdle);

}  // namespace tovc::control
