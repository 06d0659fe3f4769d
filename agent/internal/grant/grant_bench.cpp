// Verify throughput on a typical agent grant (signature check included).
#include <benchmark/benchmark.h>

#include "grant/grant.h"
#include "grant/granttest.h"

namespace tovc::grant {
namespace {

// Signs one agent token bound to own and dated at now, and builds its options, before the timed
// loop; each iteration therefore measures only Verify, which should succeed every time.
void BM_Verify(benchmark::State& state) {
  granttest::Signer signer;
  base::Bytes own = granttest::NewPublicKey();
  const std::int64_t now = 1'800'000'000;
  std::string token = signer.Sign(granttest::AgentClaims(now, own));
  Options o;
  o.TrustedKeys = signer.Trusted();
  o.Audience = "agent";
  o.Now = now;
  o.OwnKey = own;
  for (auto _ : state) {
    auto c = Verify(token, o);
    if (!c) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Verify);

}  // namespace
}  // namespace tovc::grant

BENCHMARK_MAIN();
