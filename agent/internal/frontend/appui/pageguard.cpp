/*
 * Lets through exactly one navigation after expectPage, remembers its address, and from then on
 * counts a message as ours only when it comes from that address or from "about:blank".
 */
#include "frontend/appui/pageguard.h"

namespace tovc::appui {

bool pageGuard::allowNavigation(std::string_view uri) {
  if (!expected_ || page_) return false;
  page_ = std::string(uri);
  return true;
}

bool pageGuard::fromOurPage(std::string_view source) const {
  if (!page_) return false;
  return source == *page_ || source == "about:blank";
}

}  // namespace tovc::appui
