// Invariant: Verify never crashes, and an input accepted as a token was
// signed by the test key. The fuzzer mutates whole tokens (seeds are valid
// and nearly valid tokens) and, after a 0x00 prefix byte, raw claims text
// that is signed before verification, so the checks past the signature are
// reached as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "grant/grant.h"
#include "grant/granttest.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// A key made per run: outside tokens never verify, claims after 0x00 are
// signed with it.
const tovc::granttest::Signer& signer() {
  static const tovc::granttest::Signer s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovc;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  static const base::Bytes own(32, 7);
  grant::Options o;
  o.TrustedKeys = signer().Trusted();
  o.Audience = "agent";
  o.Now = kNow;
  o.OwnKey = own;
  if (!in.empty() && in[0] == '\0') {
    auto c = grant::Verify(signer().SignText(in.substr(1)), o);
    (void)c;
    return 0;
  }
  auto c = grant::Verify(in, o);
  if (c) std::abort();  // no token from outside is signed by this run's key
  return 0;
}
