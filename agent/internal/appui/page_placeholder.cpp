// Stands in for the real page until it lands beside this bridge.
#include "appui/page.h"

namespace tovc::appui {

std::string Page() {
  return "<!doctype html><html><body><script>window.tov={recv:function(m){}};"
         "if(window.tovSend)window.tovSend(JSON.stringify({t:'ready'}));</script></body></html>";
}

}  // namespace tovc::appui
