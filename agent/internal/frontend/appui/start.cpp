/*
 * Builds the page and passes it, together with the local data folder that holds the web view's
 * profile, to runWith, failing before any window is made when that folder comes back empty.
 */
#include "frontend/appui/host.h"
#include "frontend/appui/page.h"

namespace tovc::appui {

base::Result<int> Run(const std::string& title, bool elevated, const Body& body, const PageLost& lost) {
  auto folder = localDataFolder();
  if (folder.empty()) return base::Fail("no local data folder for the web view's profile");
  return runWith(title, elevated, Page(), folder, body, lost);
}

}  // namespace tovc::appui
