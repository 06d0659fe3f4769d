// File-system helpers of file transfer that differ by platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "control/files.h"

namespace tovc::control {

// A temporary file ".tovc-*.part" in the files folder, created new (never an
// existing file or link) and not inherited by child processes. Deleted on
// destruction unless committed.
class TempFile {
 public:
  static base::Result<TempFile> Create(const std::string& dir);
  TempFile() = default;
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&& o) noexcept;
  ~TempFile() { Discard(); }

  // Writes all of data; false on failure.
  bool Write(std::span<const std::uint8_t> data);
  // Closes and deletes the file. Idempotent.
  void Discard();
  // Closes the file and moves it to a free name in `dir` (uniquePath) without
  // ever replacing or following an existing item there: the stored base name.
  // On failure the file is deleted.
  base::Result<std::string> Commit(const std::string& dir, const std::string& name);
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// True only when looking `p` up (without following a final link) reports
// that nothing of that name exists.
bool nameFree(const std::filesystem::path& p);
// The first `max` readable items of a folder, in name order.
base::Result<std::vector<Entry>> readFolder(const std::string& dir, std::size_t max);
// The folder above `p`; empty at a root.
std::string parentPath(const std::string& p);
// `s` without white space at either end.
std::string trimSpace(std::string_view s);

}  // namespace tovc::control
