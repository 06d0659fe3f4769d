// The web-view window that carries the page, with the App as its bridge, and
// the body that works through it (the sessions) while the window is open.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "frontend/appui/app.h"

namespace tovc::appui {

// What runs while the window is open: it gets the window's bridge and
// returns the exit status. It runs on a thread of its own or on the calling
// thread, as the platform's window needs.
using Body = std::function<int(std::shared_ptr<App>)>;

// What to do when the page is lost (below).
using PageLost = std::function<void()>;

// Opens the web-view window with the agent's page, runs `body` with its
// bridge and returns once the window has closed and the body has returned,
// with the body's status. The body's return closes a window still open.
// Fails at once, without running the body, when the platform's web view is
// missing, failed to start within the last week, or can't be created; the
// caller then uses another front end.
//
// On Linux the window lives on the calling thread, which must be the
// process's main thread (WebKit's threads expect the thread that first used
// it to last until the process ends); the body runs on a thread owned and
// joined here. On Windows the window has a thread of its own and the body
// runs on the calling thread.
//
// When the page is lost while the window is open (the web view's renderer
// or browser process failed), `lost` is called once on the window's thread,
// before the window closes and the App hears of it: the body's front end
// moves elsewhere there, so that the running session carries on.
base::Result<int> Run(const std::string& title, bool elevated, const Body& body, const PageLost& lost = {});

// Run with a given page and local data folder (tests use their own).
base::Result<int> runWith(const std::string& title, bool elevated, const std::string& page,
                          const std::filesystem::path& localData, const Body& body,
                          const PageLost& lost = {});

// The user's local data folder, where the agent keeps its web-view profile;
// empty when unknown.
std::filesystem::path localDataFolder();

}  // namespace tovc::appui
