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
#include "control/msg.h"
#include "control/tasks.h"

namespace tovc::control {

class Handler;

// One item of a folder listing.
struct Entry {
  std::string Name;
  std::string Path;
  bool Dir = false;  // a folder, a drive or a start place
  std::int64_t Size = 0;
  std::int64_t MTime = 0;  // seconds since 1970 UTC; 0 for start places and drives
  bool operator==(const Entry&) const = default;
};
void to_json(base::Json& j, const Entry& e);

inline constexpr std::int64_t kMaxFileSize = 4294967296;  // 4 GiB
inline constexpr std::size_t kFilePiece = 16384;
inline constexpr std::uint64_t kMaxFileBuffered = 1048576;
inline constexpr std::size_t kMaxFileText = 8192;
inline constexpr std::size_t kMaxListing = 2000;

class Files {
 public:
  // Files land in `dir`, created (with its parents) when a file is announced.
  explicit Files(std::string dir);
  ~Files();  // Close()
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // One message of the "file" channel.
  void Handle(Handler& h, std::span<const std::uint8_t> data, bool text);
  // The customer chose a file to send to the technician.
  void Offer(Handler& h, const std::string& path);
  // Stops the outgoing send, discards the arriving file (its temporary file
  // is deleted) and joins every thread started here. Idempotent.
  void Close();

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

// The files folder: "Mirra Connect" in the user's download folder.
std::string DefaultDir();
// Where a listing starts: the usual folders of the home folder, then the roots.
std::vector<Entry> StartPlaces();
// A path from the console made usable: its cleaned absolute form, or an error
// whose text is shown to the technician.
base::Result<std::string> CheckPath(std::string_view p);
// A file name from the console made safe to create in the files folder: no
// folder parts, no separators or reserved characters, no device name.
std::string SafeName(std::string_view name);
// dir/name when free, else "name (n).ext" for the first free n.
std::string uniquePath(const std::string& dir, const std::string& name);

}  // namespace tovc::control
