// Holds a web view to the agent's own page: the page is loaded once, from a
// text, and nothing may take its place or speak for it afterwards. Both
// hosts ask these questions from their web view's events; the answers are
// kept free of any web view so that tables of cases can check them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovc::appui {

class pageGuard {
 public:
  // The host is about to load our page.
  void expectPage() { expected_ = true; }

  // A navigation of the window or of a frame is starting: only the first
  // one after expectPage, which loads our page, may go on. Links, scripts,
  // forms and reloads would otherwise put another document where the bridge
  // answers.
  bool allowNavigation(std::string_view uri);

  // Whether a message whose document is at `source` comes from our page: the
  // address our page was loaded at, or "about:blank", which is the origin a
  // page loaded from a text has. Nothing counts before our page has loaded.
  bool fromOurPage(std::string_view source) const;

 private:
  bool expected_ = false;
  std::optional<std::string> page_;
};

}  // namespace tovc::appui
