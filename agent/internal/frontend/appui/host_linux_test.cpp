// The real WebKitGTK window on a private 1366 × 768 X server: the page's
// messages reach the bridge, scripts reach the page in order, real key
// presses reach the page, nothing replaces the page or speaks for it, and
// closing the window releases everyone.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "base/tempdir_test.h"
#include "frontend/appui/host.h"
#include "frontend/appui/markers.h"
#include "frontend/appui/xwindow_linux.h"

namespace tovc::appui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Echoes every message back as a chat line; a text box sends its value as a
// code on Enter. The status "wander" makes it try to leave: to another page,
// into a new window, and through a frame of another origin that speaks for
// it (its policy lets frames load, as an injected page's might).
const std::string page = R"(<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'; frame-src data:">
</head><body><h1>Mirra Connect</h1><input id="c" autofocus><script>
var say=function(t){return "<script>window.webkit.messageHandlers.tovSend.postMessage(JSON.stringify({t:'chat',text:'"+t+"'}))</"+"script>";};
function wander(){
  var f=document.createElement('iframe');f.src='data:text/html,'+encodeURIComponent(say('from a frame'));document.body.appendChild(f);
  window.open('data:text/html,'+encodeURIComponent(say('from a new window')));
  location.href='data:text/html,'+encodeURIComponent(say('from another page'));
}
window.tov={recv:function(m){
  if(m.t==='status'&&m.text==='wander'){wander();return;}
  window.tovSend(JSON.stringify({t:'chat',text:JSON.stringify(m)}));}};
document.getElementById('c').addEventListener('keydown',function(e){
  if(e.key==='Enter')window.tovSend(JSON.stringify({t:'code',code:e.target.value}));});
window.tovSend(JSON.stringify({t:'ready'}));
</script></body></html>)";

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 256> buf;
    while (fgets(buf.data(), buf.size(), p)) out += buf.data();
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string windowId() {
  for (int i = 0; i < 100; ++i) {
    std::string id = run("xdotool search --name 'Mirra Connect test' 2>/dev/null | head -1");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

std::string nextChat(App& app, base::Clock::duration wait = 20s) {
  auto ev = app.Events()->Pop(base::Background(), base::Clock::now() + wait);
  return ev ? ev->Chat : "(none)";
}

// The window as the sessions see it, from the body's thread.
void carryThePage(App& app, const fs::path& data) {
  webProfile profile = profileFor(data, false);
  EXPECT_FALSE(fs::exists(profile.startingMarker()));
  EXPECT_TRUE(fs::is_directory(profile.dataDir()));

  // Scripts reach the page in call order, and the page's answers come back.
  for (int i = 0; i < 5; ++i) app.Status("step " + std::to_string(i));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(nextChat(app), R"({"t":"status","text":"step )" + std::to_string(i) + R"("})");
  }

  std::string id = windowId();
  ASSERT_FALSE(id.empty());
  // 820 high does not fit a 768 screen: the window takes the screen's
  // height, whole on it.
  std::string geometry = run("xdotool getwindowgeometry " + id + " | grep -oE '(Position|Geometry): [^ ]*'");
  EXPECT_EQ(geometry, "Position: 453,0\nGeometry: 460x768") << geometry;

  // Real key presses into the focused page.
  run("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " + id);
  run("xdotool type --delay 30 ' 654321' && xdotool key Return");
  auto code = app.Codes()->Pop(base::Background(), base::Clock::now() + 20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "654321");

  if (const char* shots = std::getenv("TOVC_APPUI_SHOTS")) {
    if (auto img = xwindow::Grab(std::stoul(id)))
      xwindow::SavePng(*img, std::string(shots) + "/appui_host_linux.png");
  }

  // The page can't leave, open a window or let another document speak.
  app.Status("wander");
  std::this_thread::sleep_for(2s);
  app.Status("still here");
  EXPECT_EQ(nextChat(app), R"({"t":"status","text":"still here"})");
  EXPECT_EQ(nextChat(app, 1s), "(none)");

  // Closing the window from the page ends the loop and releases waiters.
  app.Receive(R"({"t":"close"})");
  ASSERT_TRUE(app.Done()->Pop(base::Background(), base::Clock::now() + 20s).error().Is(base::ErrQueueClosed));
  app.Status("after the window closed");  // ignored, no crash
}

TEST(LinuxHost, RealWindowCarriesThePage) {
  base::testing::TempDir dir("appui-host-");
  const fs::path& data = dir.path();
  auto ran = runWith("Mirra Connect test", false, page, data, [&](std::shared_ptr<App> app) {
    carryThePage(*app, data);
    return 7;
  });
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_EQ(*ran, 7);
}

// Whichever ends first, the window or the body, the other follows and the
// loop returns: the body's return closes the window, and the close button
// releases a body waiting for the window.
TEST(LinuxHost, WindowAndBodyEndTogether) {
  base::testing::TempDir dir("appui-host-");
  const fs::path& data = dir.path();
  std::shared_ptr<App> kept;
  auto returned = runWith("Mirra Connect test", false, page, data, [&](std::shared_ptr<App> app) {
    kept = app;
    return windowId().empty() ? 1 : 3;
  });
  ASSERT_TRUE(returned) << returned.error().Text();
  EXPECT_EQ(*returned, 3);
  EXPECT_TRUE(kept->Done()->Closed());
  EXPECT_EQ(run("xdotool search --name 'Mirra Connect test' 2>/dev/null"), "");
  kept.reset();

  auto closed = runWith("Mirra Connect test", false, page, data, [](std::shared_ptr<App> app) {
    std::string id = windowId();
    if (id.empty() || !xwindow::AskToClose(std::stoul(id))) return 1;
    auto done = app->Done()->Pop(base::Background(), base::Clock::now() + 20s);
    return !done && done.error().Is(base::ErrQueueClosed) ? 0 : 2;
  });
  ASSERT_TRUE(closed) << closed.error().Text();
  EXPECT_EQ(*closed, 0);
}

// The window closed at once, again and again: nothing is used after it has
// gone (the address sanitizer build runs this too).
TEST(LinuxHost, ClosedWithoutASessionAgainAndAgain) {
  base::testing::TempDir dir("appui-host-");
  const fs::path& data = dir.path();
  for (int i = 0; i < 5; ++i) {
    auto closed = runWith("Mirra Connect test", false, page, data, [](std::shared_ptr<App> app) {
      std::string id = windowId();
      if (id.empty() || !xwindow::AskToClose(std::stoul(id))) return 1;
      auto done = app->Done()->Pop(base::Background(), base::Clock::now() + 20s);
      return !done && done.error().Is(base::ErrQueueClosed) ? 0 : 2;
    });
    ASSERT_TRUE(closed) << closed.error().Text();
    EXPECT_EQ(*closed, 0) << "round " << i;
  }
}

}  // namespace
}  // namespace tovc::appui
