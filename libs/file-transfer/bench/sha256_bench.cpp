// SHA-256 as the engine computes it: over memory (OpenSSL picks its SHA-NI
// code where the processor has it), the block and whole-file digests of
// 64 MiB as the workers take them (one pass with TwinSha256, beside two
// separate digests as before it), and over a 1 GiB file read 1 MiB at a
// time with positional reads (hash_file_range, the whole-file hasher of a
// resumed send). The file lives below the temporary folder ($TMPDIR); its
// pages stay in the cache between the repetitions.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ostrel/base/crypto.hpp"
#include "ostrel/file-transfer/reading_worker.hpp"
#include "ostrel/file-transfer/twin_sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

void BM_Sha256Memory(benchmark::State& state) {
  std::vector<std::uint8_t> block(1 << 20, 0x5a);
  for (auto _ : state) {
    base::Sha256 h;
    for (int i = 0; i < 64; ++i) {
      h.update(block);
    }
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * (1 << 20));
}
BENCHMARK(BM_Sha256Memory)->Unit(benchmark::kMillisecond);

// Each 1 MiB block's digest and the whole digest of 64 MiB: in one pass
// (argument 1) or as two base::Sha256 (argument 0).
void BM_BlockAndWholeDigests(benchmark::State& state) {
  std::vector<std::uint8_t> block(1 << 20, 0x5a);
  const bool one_pass = state.range(0) != 0;
  for (auto _ : state) {
    if (one_pass) {
      file_transfer::TwinSha256 h(true);
      for (int i = 0; i < 64; ++i) {
        h.update(block);
        benchmark::DoNotOptimize(h.finish_first());
      }
      benchmark::DoNotOptimize(h.finish_second());
    } else {
      base::Sha256 whole;
      for (int i = 0; i < 64; ++i) {
        benchmark::DoNotOptimize(base::sha256(block));
        whole.update(block);
      }
      benchmark::DoNotOptimize(whole.finish());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * (1 << 20));
  state.counters["one_pass"] = one_pass && file_transfer::TwinSha256::simd_available() ? 1 : 0;
}
BENCHMARK(BM_BlockAndWholeDigests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Sha256OfAGigabyteFile(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path();
  const fs::path path = dir / "ostrel-sha-bench.bin";
  constexpr std::uint64_t kSize = 1ull << 30;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 20);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      buffer[i] = static_cast<char>(i * 131 + 7);
    }
    for (std::uint64_t done = 0; done < kSize; done += buffer.size()) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
  }
  auto folder = platform::Folder::open_path(dir);
  auto file = folder->open_file(path.filename().string(), {});
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    benchmark::DoNotOptimize(file_transfer::hash_file_range(*file, 0, kSize, stop));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  file->close();
  fs::remove(path);
}
BENCHMARK(BM_Sha256OfAGigabyteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
