/*
 * Tests the crash guard, each in a fresh temporary tree: profile names for normal and elevated
 * agents, the own-id ".starting" marker and its owner-only modes, the week-long block by a
 * ".failed" marker, which ".starting" texts and ages count as stale, and links planted in place of
 * markers being replaced rather than written through. Marker ages are set by backdating
 * modification times.
 */
#include "frontend/appui/markers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "frontend/appui/markers_test.h"

namespace tovc::appui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Markers : ::testing::Test {
  // A random suffix keeps repeated or parallel runs from sharing a tree; TearDown removes all of
  // it.
  fs::path root = fs::temp_directory_path() / ("appui-markers-" + std::to_string(std::random_device{}()));
  webProfile p = profileFor(root, false);

  void SetUp() override { fs::create_directories(p.folder); }
  void TearDown() override { fs::remove_all(root); }

  // Backdates the file so that age checks see it as written that long ago; for example, 90s puts a
  // ".starting" marker past the 60s grace.
  void write(const fs::path& f, const std::string& text, fs::file_time_type::duration age) {
    std::ofstream(f) << text;
    fs::last_write_time(f, fs::file_time_type::clock::now() - age);
  }
  std::string read(const fs::path& f) {
    std::ifstream in(f);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Markers, NormalAndAdministratorUseSeparateProfilesAndMarkers) {
  webProfile admin = profileFor(root, true);
  EXPECT_EQ(p.dataDir(), root / "Mirra Connect" / "WebView");
  EXPECT_EQ(p.startingMarker(), root / "Mirra Connect" / "WebView.starting");
  EXPECT_EQ(admin.dataDir(), root / "Mirra Connect" / "WebView-admin");
  EXPECT_EQ(admin.failedMarker(), root / "Mirra Connect" / "WebView-admin.failed");
  // A one-hour-old failure in the normal profile blocks only that profile, because the elevated
  // profile has its own marker.
  write(p.failedMarker(), "", 1h);
  EXPECT_FALSE(guardStart(p, "WebView2"));
  EXPECT_TRUE(guardStart(admin, "WebView2"));
}

TEST_F(Markers, StartWritesOwnIdPrivatelyAndFinishDeletesIt) {
  ASSERT_TRUE(guardStart(p, "WebView2"));
  EXPECT_EQ(read(p.startingMarker()), ownPid());
  EXPECT_TRUE(fs::is_directory(p.dataDir()));
  if (privateModesApply()) {
    EXPECT_EQ(fs::status(p.folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(p.startingMarker()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  creationFinished(p);
  EXPECT_FALSE(fs::exists(p.startingMarker()));
}

TEST_F(Markers, RecentFailureBlocksForAWeek) {
  // Six days is under the seven-day failedFor, so the start is refused and no ".starting" marker
  // is written.
  write(p.failedMarker(), "", 6 * 24h);
  auto blocked = guardStart(p, "WebView2");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Text(), "WebView2 failed to start recently");
  EXPECT_TRUE(fs::exists(p.failedMarker()));
  EXPECT_FALSE(fs::exists(p.startingMarker()));

  // Eight days is past failedFor, so the old marker is deleted and the start goes ahead.
  write(p.failedMarker(), "", 8 * 24h);
  EXPECT_TRUE(guardStart(p, "WebView2"));
  EXPECT_FALSE(fs::exists(p.failedMarker()));
}

TEST_F(Markers, StaleStartingMarkerBecomesAFailure) {
  otherProcess live;
  struct row {
    std::string text;
    fs::file_time_type::duration age;
    bool failed;
  };
  // A live pid within the 60s grace is left alone, with or without surrounding whitespace. Past
  // the grace, or naming a gone process, this process, non-digits or nothing, the marker becomes a
  // failure.
  for (const row& r : {row{live.pid(), 30s, false}, row{" " + live.pid() + "\n", 30s, false},
                       row{live.pid(), 90s, true}, row{goneProcessPid(), 5s, true}, row{ownPid(), 5s, true},
                       row{"not a process", 5s, true}, row{"", 5s, true}}) {
    SCOPED_TRACE("marker \"" + r.text + "\"");
    // Clears the previous row's failure so that it can't block this row; the fixture's write then
    // replaces any ".starting" marker the previous row left.
    fs::remove(p.failedMarker());
    write(p.startingMarker(), r.text, r.age);
    auto s = guardStart(p, "WebView2");
    EXPECT_EQ(fs::exists(p.failedMarker()), r.failed);
    EXPECT_EQ(bool(s), !r.failed);
    if (r.failed) {
      EXPECT_FALSE(fs::exists(p.startingMarker()));
      // The failure marker holds no text; only its modification time counts.
      EXPECT_TRUE(read(p.failedMarker()).empty());
    }
  }
}

// An elevated agent writes its markers in the user's folder, where any
// program of the user can put links in their place: a marker is made new,
// and the file a link names is never written.
TEST_F(Markers, LinksInPlaceOfMarkersAreNeverWrittenThrough) {
  otherProcess live;
  fs::path victim = root / "victim";
  std::error_code ec;
  // A probe link shows whether symbolic links can be made here at all.
  fs::create_symlink(victim, root / "probe", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  struct row {
    const char* name;
    fs::path link;         // the marker name that is a link to the victim
    std::string victim;    // what the victim holds
    std::string starting;  // a real ".starting" marker's text, if any
  };
  const row table[] = {
      // A live writer's marker is replaced by ours.
      {"starting, naming a live process", p.startingMarker(), live.pid(), ""},
      // A stale marker turns into a failure marker.
      {"failed, after a stale start", p.failedMarker(), "precious", goneProcessPid()},
      {"starting, not a process", p.startingMarker(), "precious", ""},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    // Each row starts with neither marker present, so only that row's link and real marker are in
    // play.
    fs::remove(p.startingMarker());
    fs::remove(p.failedMarker());
    write(victim, r.victim, 0s);
    if (!r.starting.empty()) write(p.startingMarker(), r.starting, 5s);
    fs::create_symlink(victim, r.link);
    (void)guardStart(p, "WebView2");
    // The victim keeps its text in every row. In the last row, for example, the link is read as
    // "precious", judged stale and removed, and an empty failure marker is then created fresh.
    EXPECT_EQ(read(victim), r.victim);
    for (const fs::path& marker : {p.startingMarker(), p.failedMarker()}) {
      EXPECT_FALSE(fs::is_symlink(marker)) << marker;
    }
  }
}

TEST(Starting, OnlyAnotherLiveProcessCounts) {
  otherProcess live;
  EXPECT_TRUE(starting(live.pid()));
  EXPECT_TRUE(starting("\t" + live.pid() + " \r\n"));
  // "99999999999" has 11 digits, past markerPid's 10-digit limit; the last text has an inner
  // space, which trimming doesn't remove.
  for (const std::string& text :
       {ownPid(), goneProcessPid(), std::string("0"), std::string("-1"), std::string(""), std::string("12x"),
        std::string("99999999999"), live.pid() + " 1"}) {
    EXPECT_FALSE(starting(text)) << text;
  }
}

}  // namespace
}  // namespace tovc::appui
