/*
 * Opens the agent's web-view window with the embedded page, and fails when there is no local data
 * folder for its profile.
 */
#include "appui/host.h"
#include "appui/page.h"

namespace tovc::appui {

base::Result<std::shared_ptr<App>> Start(const std::string& title, bool elevated) {
  auto folder = localDataFolder();
  if (folder.empty()) return base::Fail("no local data folder for the web view's profile");
  return startWith(title, elevated, Page(), folder);
}

}  // namespace tovc::appui
