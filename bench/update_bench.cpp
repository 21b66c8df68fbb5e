// What checking a signed statement costs the self-update: reading the
// keyring a build carries, and parsing and verifying one statement.

#include <benchmark/benchmark.h>

#include "platform/files.h"
#include "testing/update_server.h"
#include "updater/statement.h"

namespace {

using namespace morlo;

std::string TrustedPEM(const char* name) {
  return ReadFile(std::string(MORLO_SOURCE_DIR "/testing/update-keys/trusted/") + name).value_or("");
}

void BM_Keyring(benchmark::State& state) {
  std::string first = TrustedPEM("first.pem"), second = TrustedPEM("second.pem");
  for (auto _ : state) benchmark::DoNotOptimize(updater::Keyring::FromPEM({first, second}));
}
BENCHMARK(BM_Keyring);

void BM_VerifyStatement(benchmark::State& state) {
  auto ring = updater::Keyring::FromPEM({TrustedPEM("first.pem"), TrustedPEM("second.pem")});
  if (!ring) {
    state.SkipWithError("no keyring");
    return;
  }
  std::string text = testing::SignedStatement({.build = "a build"}, testing::TrustedSigningKey(2));
  for (auto _ : state) {
    auto s = updater::VerifyStatement(text, *ring);
    if (!s) state.SkipWithError(s.error().What().c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_VerifyStatement);

}  // namespace

BENCHMARK_MAIN();
