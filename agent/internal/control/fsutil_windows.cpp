// File transfer's file-system work on Windows. The temporary file is created
// new (CREATE_NEW), not inherited and not shared for writing; it is moved to
// its final name without ever replacing what is there. While either happens,
// every folder on the way to the files folder is held open, and none may be
// a link or junction: a junction planted there would send the file
// elsewhere, perhaps with administrator rights.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <random>

#include "control/fsutil.h"
#include "control/process_windows.h"

namespace tovc::control {

namespace fs = std::filesystem;

namespace {

constexpr int kCreateAttempts = 16;
constexpr int kCommitAttempts = 16;
constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000LL;

// Links and junctions name another place; other reparse points (cloud files,
// deduplication) are the item itself. A reparse point without a tag (how Wine
// shows a symbolic link) counts as a link.
bool namesAnotherPlace(const WIN32_FIND_DATAW& item) {
  if (!(item.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return item.dwReserved0 == 0 || IsReparseTagNameSurrogate(item.dwReserved0);
}

// The folders from the drive root down to a folder, each open so that it
// can't be renamed, moved or replaced while held, and none of them a link or
// junction.
class PinnedFolder {
 public:
  PinnedFolder(const PinnedFolder&) = delete;
  PinnedFolder& operator=(const PinnedFolder&) = delete;
  ~PinnedFolder() {
    for (HANDLE h : held_) CloseHandle(h);
  }

  static base::Result<std::unique_ptr<PinnedFolder>> Pin(const std::string& dir) {
    auto pin = std::unique_ptr<PinnedFolder>(new PinnedFolder);
    fs::path p = u8path(dir);
    fs::path walked = p.root_path();
    for (const auto& part : p.relative_path()) {
      if (part.empty()) continue;
      walked /= part;
      if (auto st = pin->hold(walked); !st) return base::Fail(st.error());
    }
    return pin;
  }

 private:
  PinnedFolder() = default;

  base::Status hold(const fs::path& folder) {
    // Held first, then looked at by name: once held, it can't be swapped.
    HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return base::Fail(SysError("CreateFileW", GetLastError()));
    held_.push_back(h);
    WIN32_FIND_DATAW self{};
    HANDLE find = FindFirstFileW(folder.c_str(), &self);
    if (find == INVALID_HANDLE_VALUE) return base::Fail(SysError("FindFirstFileW", GetLastError()));
    FindClose(find);
    if (!(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return base::Fail("not a folder");
    if (namesAnotherPlace(self)) return base::Fail("a link or junction on the way to the files folder");
    return {};
  }

  std::vector<HANDLE> held_;
};

std::wstring randomPartName() {
  static const char* const letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::uniform_int_distribution<int> pick(0, 35);
  std::wstring s = L".tovc-";
  for (int i = 0; i < 12; ++i) s += static_cast<wchar_t>(letters[pick(rd)]);
  return s + L".part";
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Marks a file as come from the Internet (the Mark of the Web), so that
// SmartScreen checks a program and Office opens a document in Protected View.
// Does nothing where the file system keeps no alternate streams (FAT, some
// shares, Wine), which would take the name for a file of its own.
void markFromInternet(const std::string& path) {
  static constexpr char kZone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
  const std::wstring file = u8path(path).wstring();
  wchar_t volume[MAX_PATH + 1];
  DWORD flags = 0;
  if (!GetVolumePathNameW(file.c_str(), volume, MAX_PATH + 1) ||
      !GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      !(flags & FILE_NAMED_STREAMS)) {
    return;
  }
  std::wstring stream = file + L":Zone.Identifier";
  HANDLE h =
      CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, kZone, sizeof kZone - 1, &n, nullptr);
  CloseHandle(h);
}

}  // namespace

std::size_t nameUnits(char32_t c) { return c > 0xFFFF ? 2 : 1; }

base::Result<TempFile> TempFile::Create(const std::string& dir) {
  auto pin = PinnedFolder::Pin(dir);
  if (!pin) return base::Fail(pin.error());
  for (int i = 0; i < kCreateAttempts; ++i) {
    fs::path p = u8path(dir) / randomPartName();
    // No inheritance (no security attributes), readers only beside us.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileW(p.c_str());
      break;
    }
    TempFile f;
    f.fd_ = fd;
    f.path_ = u8string(p);
    return f;
  }
  return base::Fail("couldn't create a temporary file");
}

// A writer opens its file without FILE_SHARE_DELETE, so deleting fails while
// a transfer (of any agent) still has it open.
bool TempFile::RemoveIfAbandoned(const std::string& path) { return DeleteFileW(u8path(path).c_str()) != 0; }

bool TempFile::Write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) return false;
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(handleOf(fd_), data.data(), want, &n, nullptr) || n == 0) return false;
    data = data.subspan(n);
  }
  return true;
}

void TempFile::Discard() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!path_.empty()) DeleteFileW(u8path(path_).c_str());
  path_.clear();
}

base::Result<std::string> TempFile::Commit(const std::string& dir, const std::string& name) {
  bool closed = fd_ >= 0 && _close(fd_) == 0;
  fd_ = -1;
  if (!closed) {
    Discard();
    return base::Fail("close failed");
  }
  auto pin = PinnedFolder::Pin(dir);
  if (!pin) {
    Discard();
    return base::Fail(pin.error());
  }
  // Marked before it takes its name, so that it is never there unmarked. A
  // file system that can't keep the mark keeps the file: Windows saves its
  // own downloads there unmarked too, and refusing would make such a files
  // folder useless.
  markFromInternet(path_);
  // Another program may take the free name between the look-up and the move;
  // then the next free name is tried. Without MOVEFILE_REPLACE_EXISTING the
  // move fails on anything already there, a link or junction included.
  for (int i = 0; i < kCommitAttempts; ++i) {
    std::string target = uniquePath(dir, name);
    if (MoveFileExW(u8path(path_).c_str(), u8path(target).c_str(), 0)) {
      path_.clear();
      return u8string(u8path(target).filename());
    }
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) break;
  }
  Discard();
  return base::Fail("move failed");
}

bool nameFree(const fs::path& p) {
  // The name's own attributes: a link or junction is not followed.
  if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

base::Result<std::vector<Entry>> readFolder(const std::string& dir, std::size_t max) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileExW((u8path(dir) / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return base::Fail("couldn't open the folder");
  std::vector<Entry> all;
  do {
    std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    bool isDir = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    std::int64_t size = isDir ? 0 : (std::int64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    std::int64_t written =
        (std::int64_t{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime;
    fs::path p = u8path(dir) / found.cFileName;
    all.push_back(Entry{Narrow(name), u8string(p), isDir, size, (written - kUnixEpochIn100ns) / 10000000});
    if (all.size() == max) break;  // a large folder is not read to its end
  } while (FindNextFileW(find, &found));
  DWORD err = all.size() == max ? ERROR_NO_MORE_FILES : GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return base::Fail("couldn't read the folder");
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return all;
}

}  // namespace tovc::control
