// Receiving a file: pieces handed over by the receive thread, hashed and
// written to the temporary file by the file's own thread, then checked and
// moved into place.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <variant>

#include "base/queue.h"
#include "control/control.h"
#include "control/files.h"
#include "control/testing.h"
#include "crypto/crypto.h"

namespace tovc::control {
namespace {

namespace fs = std::filesystem;

std::string hexSHA256(const std::string& data) { return crypto::Hex(crypto::Sha256Of(data)); }

void BM_ReceiveFile(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  char tmpl[] = "/tmp/tovc-bench-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  Deps d;
  d.Perms = std::make_shared<testing::FakePerms>(std::set<std::string>{"files"});
  d.Files = NewFiles((root / "in").string());
  // Every answer is the end of one file.
  base::Queue<std::monostate> answered(1);
  d.Send = [&](std::string_view, std::span<const std::uint8_t>, bool) -> base::Status {
    answered.TryPush({});
    return {};
  };
  auto h = New(d);
  std::string piece(kFilePiece, 'b');
  std::string whole;
  for (std::size_t i = 0; i < size / kFilePiece; ++i) whole += piece;
  const std::string end = base::Json{{"t", "end"}, {"id", "b"}, {"sha256", hexSHA256(whole)}}.dump();
  const std::string put =
      base::Json{{"t", "put"}, {"id", "b"}, {"name", "x.bin"}, {"size", whole.size()}}.dump();
  for (auto _ : state) {
    h->Handle("file", testing::Bytes(put), true);
    for (std::size_t i = 0; i < whole.size(); i += kFilePiece)
      h->Handle("file", testing::Bytes(piece), false);
    h->Handle("file", testing::Bytes(end), true);
    (void)answered.Pop(base::Background());
    state.PauseTiming();
    fs::remove_all(root / "in");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * whole.size()));
  h->Close();
  fs::remove_all(root);
}
// The most that may wait for the disk at once.
BENCHMARK(BM_ReceiveFile)->Arg(kMaxQueuedFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SafeName(benchmark::State& state) {
  std::string name = "..\\..\\Windows\\" + std::string(300, 'a') + ".txt";
  for (auto _ : state) benchmark::DoNotOptimize(SafeName(name));
}
BENCHMARK(BM_SafeName);

}  // namespace
}  // namespace tovc::control

BENCHMARK_MAIN();
