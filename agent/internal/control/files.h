// File transfer over the "file" channel: one incoming and one outgoing file
// at a time, folder listings, and the customer's own offers. Every file is
// checked end to end with SHA-256; received files land in the files folder
// under cleaned, non-colliding names, and never anywhere else.
//
// Threads: Handle runs on the session's receive thread (so put, pieces, end
// and cancel keep their order); sends, listings and offers run on threads of
// their own, owned and joined by Close.
#pragma once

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
#include "control/msg.h"
#include "control/paths.h"
#include "control/tasks.h"

namespace tovc::control {

class Handler;

inline constexpr std::int64_t kMaxFileSize = 4294967296;  // 4 GiB
inline constexpr std::size_t kFilePiece = 16384;
inline constexpr std::uint64_t kMaxFileBuffered = 1048576;
inline constexpr std::size_t kMaxFileText = 8192;
inline constexpr std::size_t kMaxListing = 2000;

class Files : public FileChannel {
 public:
  // Files land in `dir`, created (with its parents) when a file is announced.
  explicit Files(std::string dir);
  ~Files() override;  // Close()
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // One message of the "file" channel.
  void Handle(Handler& h, std::span<const std::uint8_t> data, bool text) override;
  // The customer chose a file to send to the technician.
  void Offer(Handler& h, const std::string& path);
  // Stops the outgoing send, discards the arriving file (its temporary file
  // is deleted) and joins every thread started here. Idempotent.
  void Close() override;

  const std::string Dir;

 private:
  struct Incoming;

  void put(Handler& h, const FileMsg& m);
  void chunk(Handler& h, std::span<const std::uint8_t> data);
  void abortIn(Handler& h, const std::shared_ptr<Incoming>& in, const std::string& text);
  void end(Handler& h, const FileMsg& m);
  void cancelMsg(const FileMsg& m);
  void send(Handler& h, const std::string& id, const std::string& path, bool byCustomer);
  void sendFile(Handler& h, const std::string& id, const std::string& path, bool byCustomer);
  void list(Handler& h, const std::string& path);
  void reply(Handler& h, const base::Json& v);
  void fail(Handler& h, const std::string& id, const std::string& text);

  std::mutex mu_;
  std::shared_ptr<Incoming> in_;
  bool outBusy_ = false;
  std::string cancelID_;
  base::Ctx ctx_;
  base::CancelFunc cancel_;
  TaskGroup tasks_;
};

std::shared_ptr<Files> NewFiles(std::string dir);

}  // namespace tovc::control
