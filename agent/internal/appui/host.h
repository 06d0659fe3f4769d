// The web-view window that carries the page: one window on a thread of its
// own that owns it for its whole life, with the App as its bridge.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "appui/app.h"
#include "base/error.h"

namespace tovc::appui {

// Opens the web-view window with the agent's page and returns its bridge.
// Fails when the platform's web view is missing, failed to start within the
// last week, or can't be created; the caller then uses another front end.
base::Result<std::shared_ptr<App>> Start(const std::string& title, bool elevated);

// Start with a given page and local data folder (tests use their own).
base::Result<std::shared_ptr<App>> startWith(const std::string& title, bool elevated, const std::string& page,
                                             const std::filesystem::path& localData);

// The user's local data folder, where the agent keeps its web-view profile;
// empty when unknown.
std::filesystem::path localDataFolder();

}  // namespace tovc::appui
