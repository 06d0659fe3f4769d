// File transfer's Windows paths and files: the path rules, the start places,
// and the temporary file's creation and move with links and junctions
// planted on the way.
#include <windows.h>
// windows.h first
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "control/fsutil.h"
#include "control/paths.h"
#include "control/process_windows.h"
#include "gtest/gtest.h"

namespace tovc::control {
namespace {

namespace fs = std::filesystem;

// The span points into the caller's string without copying, so it is valid only while that string
// lives.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that can't be opened reads as an empty string, because the iterator starts at end of
  // stream.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(u8string(e.path().filename()));
  // Sorted, so tests can compare listings without depending on the directory's own order.
  std::sort(out.begin(), out.end());
  return out;
}

using UnixNameFn = char*(CDECL*)(const wchar_t*);
// This is null when kernel32 exports no wine_get_unix_file_name; junction() and removeJunction()
// then skip the Unix-side fallback.
UnixNameFn unixName() {
  return reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Runs a Linux command under Wine, which gives no process handle to wait on:
// waits (at most 10 s) until `watched` exists or not, as `appears` says.
bool onUnixSide(std::wstring line, const fs::path& watched, bool appears) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The program is the first word of the Unix command, prefixed with Z: and with its slashes
  // turned around, e.g. "/bin/ln -s a b" gives "Z:\bin\ln".
  std::wstring program = L"Z:" + line.substr(0, line.find(L' '));
  std::replace(program.begin(), program.end(), L'/', L'\\');
  // The line is taken by value because CreateProcessW may write into the command-line buffer it is
  // given.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  // Both handles are closed at once; completion is judged only by `watched`, not by the process.
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  // 500 checks 20 ms apart make the 10 s limit.
  for (int i = 0; i < 500; ++i) {
    if ((GetFileAttributesW(watched.c_str()) != INVALID_FILE_ATTRIBUTES) == appears) return true;
    Sleep(20);
  }
  return false;
}

// A junction at `link` to the folder `target`. Wine can't make one; there a
// symbolic link made on the Unix side stands in, which it shows as a reparse
// point too.
bool junction(const fs::path& link, const fs::path& target) {
  // This mirrors a mount-point reparse buffer: an 8-byte header (tag, length, reserved), four
  // offsets and lengths in bytes, then both names, each followed by a null.
  struct {
    DWORD tag;
    WORD length, reserved, substituteOffset, substituteLength, printOffset, printLength;
    wchar_t names[1024];
  } data{};
  std::wstring substitute = L"\\??\\" + target.wstring();
  std::wstring print = target.wstring();
  data.tag = IO_REPARSE_TAG_MOUNT_POINT;
  data.substituteLength = static_cast<WORD>(substitute.size() * 2);
  // The print name starts after the substitute name and its 2-byte null.
  data.printOffset = static_cast<WORD>(data.substituteLength + 2);
  data.printLength = static_cast<WORD>(print.size() * 2);
  std::memcpy(data.names, substitute.data(), data.substituteLength);
  // `substitute.size() + 1` counts wchar_t units, so it lands at printOffset bytes.
  std::memcpy(data.names + substitute.size() + 1, print.data(), data.printLength);
  // The length counts from after the 8-byte header: 8 bytes of offsets, then the names up to the
  // print name's null. For example, target "C:\t" gives a 16-byte substitute, printOffset 18,
  // printLength 8 and length 36, so 44 bytes are sent.
  data.length = static_cast<WORD>(8 + data.printOffset + data.printLength + 2);
  // A mount point can only be set on an existing empty directory.
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Backup semantics are needed to open a directory, and OPEN_REPARSE_POINT makes the handle refer
  // to the link itself.
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD n = 0;
  bool ok = h != INVALID_HANDLE_VALUE &&
            DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &data, 8 + data.length, nullptr, 0, &n, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (ok) return true;
  // The empty directory is removed so that ln -s can create the name itself.
  RemoveDirectoryW(link.c_str());
  auto unixName = control::unixName();
  if (!unixName) return false;
  const char* from = unixName(target.c_str());
  const char* to = unixName(link.c_str());
  return from && to &&
         onUnixSide(L"/bin/ln -s " + QuoteArg(Wide(from)) + L" " + QuoteArg(Wide(to)), link, true);
}

// Removes a link made by junction(), never what it points to.
void removeJunction(const fs::path& link) {
  // RemoveDirectoryW on a junction removes only the link. A name that is already gone needs
  // nothing more, and anything else is taken as a Unix-side symbolic link.
  if (RemoveDirectoryW(link.c_str()) || GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  auto unixName = control::unixName();
  const char* name = unixName ? unixName(link.c_str()) : nullptr;
  // rm on a symbolic link removes the link, and the wait ends once the name has disappeared.
  if (name) onUnixSide(L"/bin/rm " + QuoteArg(Wide(name)), link, false);
}

TEST(CheckPathOnWindows, Table) {
  // An empty `err` means the path must be accepted and come back as `want`. The cases show
  // trimming, slash conversion, resolving of . and .., and a clamp at the drive root.
  struct Case {
    std::string in, want, err;
  } cases[] = {
      {"C:\\Users\\sam\\file.txt", "C:\\Users\\sam\\file.txt", ""},
      {"  c:/Users/sam/../x/./y/  ", "c:\\Users\\x\\y", ""},
      {"C:\\..", "C:\\", ""},
      {"D:/", "D:\\", ""},
      {"C:\\Users\\console.txt", "C:\\Users\\console.txt", ""},
      {"", "", "That path isn't valid."},
      {std::string("C:\\a\0b", 6), "", "That path isn't valid."},
      {"C:\\" + std::string(4096, 'a'), "", "That path isn't valid."},
      {"C:\\x\\file.txt:hidden", "", "That path isn't valid."},
      {"\\\\server\\share", "", "Network and device paths can't be used."},
      {"//server/share", "", "Network and device paths can't be used."},
      {"/\\server\\share", "", "Network and device paths can't be used."},
      {"\\\\?\\C:\\Windows", "", "Network and device paths can't be used."},
      {"\\\\.\\PhysicalDrive0", "", "Network and device paths can't be used."},
      {"C:\\x\\CON", "", "Network and device paths can't be used."},
      {"C:\\x\\nul.txt", "", "Network and device paths can't be used."},
      {"C:\\COM1\\y", "", "Network and device paths can't be used."},
      {"C:foo", "", "Use a full path, like C:\\Users\\…"},
      {"C:", "", "Use a full path, like C:\\Users\\…"},
      {"\\Users", "", "Use a full path, like C:\\Users\\…"},
      {"file.txt", "", "Use a full path, like C:\\Users\\…"},
      {"1:\\x", "", "Use a full path, like C:\\Users\\…"},
  };
  for (const auto& c : cases) {
    auto r = CheckPath(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(), c.err) << c.in;
    }
  }
  // The drive root has no parent, which is reported as an empty string.
  EXPECT_EQ(parentPath("C:\\"), "");
  EXPECT_EQ(parentPath("C:\\Users"), "C:\\");
  EXPECT_EQ(parentPath("C:\\Users\\sam"), "C:\\Users");
}

TEST(StartPlacesOnWindows, KnownFoldersThenFixedDrives) {
  auto places = StartPlaces();
  ASSERT_FALSE(places.empty());
  auto c = std::find_if(places.begin(), places.end(), [](const Entry& e) { return e.Path == "C:\\"; });
  ASSERT_NE(c, places.end());
  EXPECT_EQ(*c, (Entry{"C:", "C:\\", true, 0, 0}));
  for (auto e = places.begin(); e != c; ++e) {
    EXPECT_TRUE(e->Dir && fs::is_directory(u8path(e->Path))) << e->Path;
    EXPECT_TRUE(e->Name == "Desktop" || e->Name == "Documents" || e->Name == "Downloads" ||
                e->Name == "Pictures")
        << e->Name;
  }
  EXPECT_TRUE(DefaultDir().ends_with("\\Downloads\\Mirra Connect")) << DefaultDir();
}

struct TempFolder : ::testing::Test {
  fs::path root;
  fs::path dir;  // the files folder
  TempFolder() {
    // The process id and tick count keep concurrent or repeated runs from sharing a root.
    root = fs::temp_directory_path() / (L"tovc-files-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                        std::to_wstring(GetTickCount64()));
    // This mirrors the layout DefaultDir() ends with.
    dir = root / "Downloads" / "Mirra Connect";
    fs::create_directories(dir);
  }
  ~TempFolder() override {
    // Links go first, so remove_all meets only plain folders and files.
    for (const auto& link : links) removeJunction(link);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<fs::path> links;
  bool Junction(const fs::path& link, const fs::path& target) {
    // The link is recorded before it is made, so a half-made link is cleaned up too.
    links.push_back(link);
    return junction(link, target);
  }
  std::string Dir() const { return u8string(dir); }
  // This runs the full Create, Write, Commit path and returns the stored base name or the failure.
  base::Result<std::string> Store(const fs::path& folder, const std::string& name, std::string_view content) {
    auto f = TempFile::Create(u8string(folder));
    if (!f) return base::Fail(f.error());
    EXPECT_TRUE(f->Write(bytes(content)));
    return f->Commit(u8string(folder), name);
  }
};

TEST_F(TempFolder, TemporaryFileIsNewPrivateAndMovedWithoutReplacing) {
  auto f = TempFile::Create(Dir());
  ASSERT_TRUE(f) << f.error().Text();
  std::string part = u8string(u8path(f->Path()).filename());
  EXPECT_TRUE(part.starts_with(".tovc-") && part.ends_with(".part")) << part;
  EXPECT_EQ(u8path(f->Path()).parent_path(), dir);
  // Nobody else may write to it while it arrives.
  HANDLE other = CreateFileW(u8path(f->Path()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  // The writer's handle shares no writing, so a second writer is refused.
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  ASSERT_TRUE(f->Write(bytes("first")));
  // The occupied name forces Commit onto the next free one, "report (2).pdf", and leaves the old
  // file untouched.
  std::ofstream(dir / "report.pdf") << "already here";
  auto stored = f->Commit(Dir(), "report.pdf");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(*stored, "report (2).pdf");
  EXPECT_EQ(readAll(dir / "report.pdf"), "already here");
  EXPECT_EQ(readAll(dir / "report (2).pdf"), "first");

  auto dropped = TempFile::Create(Dir());
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(dropped->Write(bytes("x")));
  // Discard deletes the .part file, so only the two committed files remain.
  dropped->Discard();
  EXPECT_EQ(names(dir), (std::vector<std::string>{"report (2).pdf", "report.pdf"}));
}

TEST_F(TempFolder, UnicodeAndReservedNamesAreStoredAsCleaned) {
  // SafeName drops the directory parts and prefixes the device name with "file_". The trailing
  // space before the dot is kept.
  auto stored = Store(dir, SafeName("..\\..\\Windows\\CON .txt"), "c");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(*stored, "file_CON .txt");
  stored = Store(dir, SafeName("r\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 2026.txt"), "u");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(readAll(dir / u8path("r\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 2026.txt")), "u");
  // Exactly two entries means no temporary file was left behind.
  EXPECT_EQ(names(dir).size(), 2u);
}

TEST(SafeNameOnWindows, LongNamesAreCutInUtf16Units) {
  std::string faces, accents;
  for (int i = 0; i < 200; ++i) faces += "\xf0\x9f\x98\x80";  // two units each
  for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
  // 112 of these make 224 UTF-16 units, and with ".txt" that is 228, which is kMaxNameUnits (255 -
  // 5 - 22). The cut shortens the stem and keeps the extension.
  EXPECT_EQ(SafeName(faces + ".txt"), faces.substr(0, 112 * 4) + ".txt");  // 228 units
  // The cut falls between whole two-byte sequences, never inside one.
  EXPECT_EQ(SafeName(accents), accents.substr(0, 150 * 2));
}

// Where the file system keeps alternate streams (NTFS); elsewhere (Wine's
// folders among them) the file is stored all the same, and nothing else.
TEST_F(TempFolder, AStoredFileCarriesTheMarkOfTheWebWhereItCan) {
  auto stored = Store(dir, "setup.exe", "MZ");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(readAll(dir / "setup.exe"), "MZ");
  // A stream attached to the file does not show up as a separate directory entry.
  EXPECT_EQ(names(dir), std::vector<std::string>{"setup.exe"});
  DWORD flags = 0;
  // Stream support is a property of the volume, so it is asked of dir's root.
  ASSERT_TRUE(
      GetVolumeInformationW((dir.root_path()).c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
  if (flags & FILE_NAMED_STREAMS) {
    EXPECT_EQ(readAll(dir / "setup.exe:Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
  }
}

TEST_F(TempFolder, AJunctionAtTheFinalNameIsNeverFollowed) {
  fs::path outside = root / "outside";
  fs::create_directories(outside);
  // The final name is taken by a junction, so Commit must treat it as occupied rather than write
  // through it.
  ASSERT_TRUE(Junction(dir / "a.txt", outside));
  auto stored = Store(dir, "a.txt", "new content");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(*stored, "a (2).txt");
  // Nothing reached the junction's target.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(readAll(dir / "a (2).txt"), "new content");
}

TEST_F(TempFolder, AJunctionOnTheWayToTheFilesFolderIsRefused) {
  fs::path outside = root / "outside";
  fs::create_directories(outside / "Mirra Connect");
  ASSERT_TRUE(Junction(root / "linked", outside));
  const fs::path viaLink = root / "linked" / "Mirra Connect";
  // Creating in a folder reached through the junction is refused.
  EXPECT_FALSE(TempFile::Create(u8string(viaLink)));
  // A temporary file made before the junction appeared is not moved through it.
  auto f = TempFile::Create(Dir());
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write(bytes("x")));
  // Committing into that folder also fails, and on failure Commit deletes the temporary file. The
  // empty `dir` below shows that.
  EXPECT_FALSE(f->Commit(u8string(viaLink), "a.txt"));
  EXPECT_TRUE(fs::is_empty(outside / "Mirra Connect"));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(TempFolder, ListsItemsInNameOrderWithSizeAndTime) {
  std::ofstream(dir / "b.txt") << "12345";
  fs::create_directories(dir / "a folder");
  std::ofstream(dir / u8path("\xc3\xa9t\xc3\xa9.txt")) << "";
  // The limit of 2 keeps only the first two entries in name order, and a folder's Path is the
  // parent joined with a backslash.
  auto list = readFolder(Dir(), 2);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "a folder");
  EXPECT_TRUE((*list)[0].Dir);
  EXPECT_EQ((*list)[0].Path, Dir() + "\\a folder");
  EXPECT_EQ((*list)[1].Name, "b.txt");
  EXPECT_EQ((*list)[1].Size, 5);
  std::int64_t now = std::time(nullptr);
  // MTime is in Unix seconds, so it is checked to be within two minutes of now.
  EXPECT_LT(std::abs((*list)[1].MTime - now), 120);
  EXPECT_EQ(readFolder(Dir(), 10)->size(), 3u);
  // A folder that doesn't exist is an error, not an empty list.
  EXPECT_FALSE(readFolder(u8string(root / "missing"), 10));
  // nameFree is true only when nothing exists at the path.
  EXPECT_TRUE(nameFree(dir / "nothing.txt"));
  EXPECT_FALSE(nameFree(dir / "b.txt"));
}

}  // namespace
}  // namespace tovc::control
