// A transport on each stack with the run's certificate, prepared ahead or
// not: the offer names that certificate's fingerprint, and a prepared
// transport that is never started closes cleanly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/rtc.h"
#if TOVC_HAVE_LIBDATACHANNEL
#include "rtc/libdatachannel.h"
#endif

namespace tovc::rtc {
namespace {

using Certs = std::shared_ptr<CertificateMaker>;

// One stack under test: a name for the trace, and a maker that builds a transport from the shared
// certificate maker.
struct stack {
  std::string name;
  std::function<std::shared_ptr<session::Transport>(Certs)> make;
};

// Lists only the stacks built in: webrtcbin when TOVC_HAVE_WEBRTCBIN is set, libdatachannel when
// TOVC_HAVE_LIBDATACHANNEL is. With neither, the list is empty and both tests pass without
// checking anything.
std::vector<stack> stacks() {
  std::vector<stack> all;
#if TOVC_HAVE_WEBRTCBIN
  all.push_back({"webrtcbin", [](Certs c) { return New(silentPeerLimit, c); }});
#endif
#if TOVC_HAVE_LIBDATACHANNEL
  all.push_back({"libdatachannel", [](Certs c) { return NewLibDataChannel(c); }});
#endif
  return all;
}

TEST(Prepared, TheOfferNamesTheRunsCertificate) {
  auto certs = std::make_shared<CertificateMaker>();
  auto cert = certs->Get(base::Background());
  ASSERT_TRUE(cert.has_value()) << cert.error().Text();
  // The fingerprint line the offer must carry, taken from the certificate this maker hands out.
  // Every stack gets the same maker, so each must name this one certificate.
  const std::string want = "a=fingerprint:sha-256 " + (*cert)->fingerprint + "\r\n";
  for (const auto& s : stacks()) {
    // Both paths must name it: Prepare then Start, and Start alone.
    for (bool prepare : {true, false}) {
      SCOPED_TRACE(s.name + (prepare ? ", prepared" : ", not prepared"));
      auto tr = s.make(certs);
      if (prepare) {
        ASSERT_TRUE(tr->Prepare(base::Background()).has_value());
      }
      auto offer = tr->Start(base::Background(), {}, nullptr);
      ASSERT_TRUE(offer.has_value()) << offer.error().Text();
      EXPECT_NE(offer->find(want), std::string::npos) << *offer;
      EXPECT_TRUE(tr->Close().has_value());
    }
  }
}

TEST(Prepared, NeverStartedItClosesAndCannotBeStartedAfter) {
  auto certs = std::make_shared<CertificateMaker>();
  for (const auto& s : stacks()) {
    SCOPED_TRACE(s.name);
    auto tr = s.make(certs);
    // Prepare alone must succeed with a Background context before Close is tried on a transport
    // that was never started.
    ASSERT_TRUE(tr->Prepare(base::Background()).has_value());
    EXPECT_TRUE(tr->Close().has_value());
    EXPECT_TRUE(tr->Done()->Closed());
    // Close is final: Start afterwards fails even though Prepare succeeded.
    EXPECT_FALSE(tr->Start(base::Background(), {}, nullptr).has_value());
  }
}

}  // namespace
}  // namespace tovc::rtc
