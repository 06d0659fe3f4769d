// The temporary file of an arriving transfer; platform code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "control/paths.h"

namespace tovc::control {

// How long a file name is by the measure of the platform's file systems:
// UTF-16 units on Windows, UTF-8 bytes on Linux; 255 of them at most.
std::size_t nameUnits(char32_t c);
// The most units a cleaned name may take: 255, less room for the "file_"
// that a device name gets and the longest " (n)" that uniquePath adds.
inline constexpr std::size_t kMaxNameUnits = 255 - 5 - 22;

// A temporary file ".tovc-*.part" in the files folder, created new (never an
// existing file or link) and not inherited by child processes, held by its
// writer so that no other agent takes it for abandoned. Deleted on
// destruction unless committed.
class TempFile {
 public:
  static base::Result<TempFile> Create(const std::string& dir);
  TempFile() = default;
  TempFile(TempFile&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), path_(std::exchange(o.path_, std::string())) {}
  TempFile& operator=(TempFile&& o) noexcept {
    if (this != &o) {
      Discard();
      fd_ = std::exchange(o.fd_, -1);
      path_ = std::exchange(o.path_, std::string());
    }
    return *this;
  }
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

  // Deletes `path`, a temporary file left in the files folder, unless a
  // running transfer (of this or another agent) still writes it: the writer
  // holds it locked (Linux) or open without sharing deletion (Windows). True
  // when it was deleted.
  static bool RemoveIfAbandoned(const std::string& path);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace tovc::control
