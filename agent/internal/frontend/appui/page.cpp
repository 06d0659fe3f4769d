#include "frontend/appui/page.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "frontend/appui/page_files.h"

namespace tovc::appui {

namespace {

struct Splice {
  std::size_t at;
  std::size_t length;
  std::string_view text;
};

}  // namespace

std::string Page() {
  const std::string logo = "data:image/png;base64," + base::EncodeStd(files::Logo);
  const std::string_view markup = files::Markup;
  // The markers are looked up in the markup only, so a marker that happens to
  // appear inside the style sheet or the script is left as it is.
  std::vector<Splice> splices;
  for (auto [marker, text] : {std::pair<std::string_view, std::string_view>{"/*CSS*/", files::Style},
                              {"/*JS*/", files::Script},
                              {"{{LOGO}}", logo}}) {
    if (auto at = markup.find(marker); at != std::string_view::npos) {
      splices.push_back({at, marker.size(), text});
    }
  }
  std::ranges::sort(splices, {}, &Splice::at);
  std::string page;
  page.reserve(markup.size() + files::Style.size() + files::Script.size() + logo.size());
  std::size_t from = 0;
  for (const Splice& s : splices) {
    page.append(markup.substr(from, s.at - from)).append(s.text);
    from = s.at + s.length;
  }
  page.append(markup.substr(from));
  return page;
}

}  // namespace tovc::appui
