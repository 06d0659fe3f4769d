// File transfer's file-system work on Linux. Names are created with O_EXCL
// and moved into place with RENAME_NOREPLACE (or link + unlink where the file
// system lacks it), so a link planted in the files folder is never followed
// or replaced.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "control/fsutil.h"

namespace tovc::control {

namespace fs = std::filesystem;

namespace {

constexpr int kCommitAttempts = 16;

// Moves `from` to `to` unless something named `to` exists.
int moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::size_t nameUnits(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  return c < 0x10000 ? 3 : 4;
}

base::Result<TempFile> TempFile::Create(const std::string& dir) {
  std::string tmpl = (fs::path(dir) / ".tovc-XXXXXX.part").string();
  int fd = ::mkostemps(tmpl.data(), 5, O_CLOEXEC);
  if (fd < 0) return base::Fail("couldn't create a temporary file");
  // The lock marks the file as being written until it is closed, also when
  // the agent is killed (the kernel drops the lock with the process).
  ::flock(fd, LOCK_EX | LOCK_NB);
  TempFile f;
  f.fd_ = fd;
  f.path_ = tmpl;
  return f;
}

bool TempFile::RemoveIfAbandoned(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

bool TempFile::Write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) return false;
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void TempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

base::Result<std::string> TempFile::Commit(const std::string& dir, const std::string& name) {
  bool closed = fd_ >= 0 && ::close(fd_) == 0;
  fd_ = -1;
  if (!closed) {
    Discard();
    return base::Fail("close failed");
  }
  // Another program may take the free name between the look-up and the move;
  // then the next free name is tried.
  for (int i = 0; i < kCommitAttempts; ++i) {
    std::string target = uniquePath(dir, name);
    int err = moveNoReplace(path_, target);
    if (err == 0) {
      path_.clear();
      return fs::path(target).filename().string();
    }
    if (err != EEXIST) break;
  }
  Discard();
  return base::Fail("move failed");
}

bool nameFree(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

base::Result<std::vector<Entry>> readFolder(const std::string& dir, std::size_t max) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::Fail("couldn't open the folder");
  std::vector<Entry> out;
  for (; it != fs::directory_iterator() && out.size() < max; it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    out.push_back(Entry{p.filename().string(), p.string(), isDir,
                        isDir ? 0 : static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtime)});
  }
  if (ec) return base::Fail("couldn't read the folder");
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace tovc::control
