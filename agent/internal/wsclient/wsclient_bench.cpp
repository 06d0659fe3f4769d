// Round trips over loopback: the client sends a text message, a test server
// echoes it, the client reads it back. Plain TCP and TLS.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "wsclient/wsclient.h"
#include "wstest/wstest.h"

namespace tovc::wsclient {
namespace {

// Sets up one client and one echoing peer per run, outside the timed loop. Only the write and
// read-back are measured, on real time, because the echo runs on another thread.
void roundTrip(benchmark::State& state, bool tls) {
  const wstest::CertKey* cert = tls ? &wstest::PKI().server : nullptr;
  auto server = std::move(*wstest::Server::Listen(cert));
  // Accepting runs on its own thread because Dial blocks until the server answers the upgrade.
  auto accepted = std::async(std::launch::async, [&] { return server->AcceptUpgraded(); });
  auto conn = Dial(base::Background(), server->URL(), tls ? wstest::PKI().ClientConfig() : nullptr);
  auto peer = accepted.get();
  if (!conn || !peer) {
    state.SkipWithError("could not connect");
    return;
  }
  // The peer echoes each text message until a read or a send fails.
  std::jthread echo([&p = **peer] {
    while (auto m = p.ReadText()) {
      if (!p.SendText(*m)) return;
    }
  });
  std::string msg(static_cast<std::size_t>(state.range(0)), 'm');
  for (auto _ : state) {
    if (!(*conn)->WriteText(msg)) state.SkipWithError("write failed");
    auto back = (*conn)->ReadText();
    if (!back || back->size() != msg.size()) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations());
  // Each iteration moves the payload twice, out and back: 1000 iterations at 1024 bytes count
  // 2,048,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
  (void)(*conn)->Close(1000, "bye");
}

void BM_RoundTripTCP(benchmark::State& state) { roundTrip(state, false); }
void BM_RoundTripTLS(benchmark::State& state) { roundTrip(state, true); }
BENCHMARK(BM_RoundTripTCP)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripTLS)->Arg(1024)->Arg(65536)->UseRealTime();

}  // namespace
}  // namespace tovc::wsclient

BENCHMARK_MAIN();
