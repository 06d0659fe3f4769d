// File transfer's Linux paths: the path rules, symbolic links planted in
// the files folder, and the download folder.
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

TEST(DefaultDir, UsesTheDownloadFolder) {
  std::string dir = DefaultDir();
  EXPECT_TRUE(dir.ends_with("/Mirra Connect")) << dir;
}

}  // namespace
}  // namespace tovc::control
