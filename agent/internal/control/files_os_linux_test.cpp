// File transfer's Linux paths: the path rules, symbolic links planted in
// the files folder, the download folder, names as long as the file system
// takes, and a process that can start no more threads.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "control/files_fixture_test.h"
#include "control/fsutil.h"

namespace tovc::control {

const PathRules kPathRules{"/", "Use a full path, like /home/…", "/dev/null",
                           "That isn't a file that can be copied."};

namespace {

TEST(CheckPath, Table) {
  struct Case {
    std::string in, want, err;
  } cases[] = {
      {"/home/sam/file.txt", "/home/sam/file.txt", ""},
      {"  /home/sam/../x/./y/  ", "/home/x/y", ""},
      {"/..", "/", ""},
      {"/", "/", ""},
      {"", "", "That path isn't valid."},
      {"   ", "", "That path isn't valid."},
      {std::string("/a\0b", 4), "", "That path isn't valid."},
      {"/" + std::string(4096, 'a'), "", "That path isn't valid."},
      {"//server/share", "", "Network and device paths can't be used."},
      {"\\\\server\\share", "", "Network and device paths can't be used."},
      {"file.txt", "", "Use a full path, like /home/…"},
      {"C:\\Users", "", "Use a full path, like /home/…"},
  };
  for (const auto& c : cases) {
    auto r = CheckPath(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(), c.err) << c.in;
    }
  }
  EXPECT_EQ(parentPath("/"), "");
  EXPECT_EQ(parentPath("/home/sam"), "/home");
}

TEST_F(FilesFixture, APlantedLinkIsNeverFollowed) {
  fs::create_directories(dir);
  fs::path outside = root / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, dir / "a.txt");
  Receive("a", "a.txt", "new content");
  EXPECT_EQ(readAll(outside), "keep");
  EXPECT_EQ(readAll(dir / "a (2).txt"), "new content");
}

TEST(UniquePath, NumbersTakenNamesAndTreatsLinksAsTaken) {
  base::testing::TempDir tmp("tovc-unique-");
  const fs::path& d = tmp.path();
  EXPECT_EQ(uniquePath(d, "a.txt"), (d / "a.txt").string());
  fs::create_symlink(d / "nowhere", d / "a.txt");  // a dangling link still takes the name
  EXPECT_EQ(uniquePath(d, "a.txt"), (d / "a (2).txt").string());
  std::ofstream(d / "noext");
  EXPECT_EQ(uniquePath(d, "noext"), (d / "noext (2)").string());
}

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(FilesFixture, LongNamesAreCutToWhatTheFileSystemTakes) {
  const std::string face = "\xf0\x9f\x98\x80", e = "\xc3\xa9", han = "\xe4\xb8\xad";
  struct Case {
    std::string in, want;
  } cases[] = {
      {times(face, 200) + ".txt", times(face, 56) + ".txt"},  // 228 bytes
      {times(e, 200), times(e, 114)},
      {times("a", 10) + times(han, 200) + ".bin", times("a", 10) + times(han, 71) + ".bin"},  // 227
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(SafeName(c.in), c.want);
    std::string id = "n" + std::to_string(n++);
    Receive(id, c.in, "x");
    EXPECT_EQ(Answer(id), (Json{{"t", "saved"}, {"id", id}, {"name", c.want}}));
    EXPECT_EQ(readAll(dir / c.want), "x");
  }
}

// A child process whose address space is all but full (2 MiB left: room
// for the answers, none for a thread's 8 MiB stack) can start no thread;
// every request that needs one is answered.
TEST_F(FilesFixture, NoThreadToStartIsAnAnswerNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve the address space this test limits";
#endif
  // A child of its own making: a forked one would reuse the stacks that
  // earlier tests' threads left cached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path p = MakeFile("a.txt", "abc");
  auto child = [&] {
    // Every thread allocates from the main heap: another thread's first
    // allocation would otherwise reserve a heap of its own (64 MiB).
    ::mallopt(M_ARENA_MAX, 1);
    H();  // its own threads start first
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    rlimit lim{now + (2 << 20), now + (2 << 20)};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(2);
    Text({{"t", "list"}, {"path", u8string(root)}});
    Text({{"t", "get"}, {"id", "g"}, {"path", u8string(p)}});
    Text({{"t", "put"}, {"id", "u"}, {"name", "u.bin"}, {"size", 1}});
    bool ok =
        Replies() ==
        std::vector<Json>{
            {{"t", "listing"},
             {"path", u8string(root)},
             {"error", "Couldn't list that folder now. Please try again."}},
            {{"t", "error"}, {"id", "g"}, {"error", "Couldn't start copying the file. Please try again."}},
            {{"t", "error"}, {"id", "u"}, {"error", "Couldn't save the file."}}};
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(DefaultDir, UsesTheDownloadFolder) {
  std::string dir = DefaultDir();
  EXPECT_TRUE(dir.ends_with("/Mirra Connect")) << dir;
}

}  // namespace
}  // namespace tovc::control
