// Ed25519, SHA-256 and base64url throughput.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"

namespace {
using namespace ostrel::base;

void BM_Ed25519Sign(benchmark::State& state) {
  SeededRandom random(1);
  const auto key = Ed25519PrivateKey::generate(random).value();
  const std::string message(static_cast<std::size_t>(state.range(0)), 'm');
  for (auto _ : state)
    benchmark::DoNotOptimize(key.sign(message));
}
BENCHMARK(BM_Ed25519Sign)->Arg(256)->Arg(4096);

void BM_Ed25519Verify(benchmark::State& state) {
  SeededRandom random(1);
  const auto key = Ed25519PrivateKey::generate(random).value();
  const std::string message(static_cast<std::size_t>(state.range(0)), 'm');
  const auto sig = key.sign(message);
  for (auto _ : state)
    benchmark::DoNotOptimize(ed25519_verify(key.public_key(), message, sig));
}
BENCHMARK(BM_Ed25519Verify)->Arg(256)->Arg(4096);

void BM_Pkcs8Load(benchmark::State& state) {
  SeededRandom random(1);
  const auto doc = Ed25519PrivateKey::generate(random).value().to_pkcs8();
  for (auto _ : state)
    benchmark::DoNotOptimize(Ed25519PrivateKey::from_pkcs8(doc.view()));
}
BENCHMARK(BM_Pkcs8Load);

void BM_Sha256(benchmark::State& state) {
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state)
    benchmark::DoNotOptimize(sha256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1 << 20);

void BM_B64urlRoundTrip(benchmark::State& state) {
  const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0xA5);
  for (auto _ : state)
    benchmark::DoNotOptimize(decode_b64url_strict(encode_b64url(data)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_B64urlRoundTrip)->Arg(64)->Arg(65536);

}  // namespace
