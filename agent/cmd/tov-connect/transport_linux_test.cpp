#include "transport_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "entry.h"

namespace tovc {
namespace {

// The stack that made a transport, told by its offer's origin line: each
// stack names itself there.
std::string stackOf(const session::NewTransportFunc& make) {
  auto tr = make();
  if (!tr) return "make failed: " + tr.error().Text();
  auto offer = (*tr)->Start(base::Background(), {}, nullptr);
  (*tr)->Close();
  if (!offer) return "start failed: " + offer.error().Text();
  if (offer->find("\no=rtc ") != std::string::npos) return "dc";
  if (offer->find("\no=- ") != std::string::npos) return "webrtcbin";
  return "unknown offer: " + *offer;
}

#if TOVC_HAVE_LIBDATACHANNEL
const char* const dcOutcome = "dc";
#else
const char* const dcOutcome =
    "TOVC_TRANSPORT=dc: this build has no libdatachannel (its libraries were not found when "
    "it was configured)";
#endif

TEST(TransportChoice, TheSettingPicksTheStackOrSaysWhyNot) {
  struct {
    const char* value;
    std::string outcome;  // the stack made, or the error's text
  } cases[] = {
      {nullptr, "webrtcbin"},
      {"", "webrtcbin"},
      {"webrtcbin", "webrtcbin"},
      {"dc", dcOutcome},
      {"bogus", "TOVC_TRANSPORT=bogus is not a transport: use webrtcbin or dc"},
      {"DC", "TOVC_TRANSPORT=DC is not a transport: use webrtcbin or dc"},
      {"webrtcbin ", "TOVC_TRANSPORT=webrtcbin  is not a transport: use webrtcbin or dc"},
  };
  for (const auto& c : cases) {
    auto make = transportFor(c.value);
    EXPECT_EQ(make ? stackOf(*make) : make.error().Text(), c.outcome) << (c.value ? c.value : "(unset)");
  }
}

// A wrong setting stops start-up with its reason instead of being ignored.
TEST(TransportChoice, AnUnknownSettingStopsStartUp) {
  ::setenv(transportVariable, "bogus", 1);
  auto cfg = baseConfig({{"k", base::Bytes(32, 1)}});
  ::unsetenv(transportVariable);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Text(), "TOVC_TRANSPORT=bogus is not a transport: use webrtcbin or dc");
  EXPECT_TRUE(baseConfig({{"k", base::Bytes(32, 1)}}));
}

}  // namespace
}  // namespace tovc
