// The access-unit checks and normalisation on a 1080p key frame from
// OpenH264's encoder: what the capture path spends per unit.
#include <benchmark/benchmark.h>

#include "../tests/encoders.hpp"
#include "ostrel/video-frame/annexb.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"

namespace {

using namespace ostrel::video_frame;

// A 1920 x 1080 key frame: gradients and blocks with noise on a share of the
// pixels (in sixteenths: 5 gives a very detailed picture of about 1.2 MB,
// 1 one of about 0.3 MB).
Bytes encode_key(unsigned noise_sixteenths) {
  test::Picture pic(1920, 1080, 0);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < pic.y.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    if ((seed >> 28) < noise_sixteenths) {
      pic.y[i] = static_cast<std::uint8_t>(seed >> 20);
    }
  }
  auto enc = test::make_openh264_encoder(1920, 1080);
  return enc->encode(pic, true);
}

const Bytes& key_unit() {
  static const Bytes unit = encode_key(5);
  return unit;
}

const Bytes& typical_key_unit() {
  static const Bytes unit = encode_key(1);
  return unit;
}

// What the sender does with every key unit: normalise, patch the SPS
// constraints, take the parameter sets.
void check_and_normalise(benchmark::State& state, const Bytes& raw) {
  for (auto _ : state) {
    Bytes unit = normalize_annexb(Codec::H264, raw);
    if (auto patched = patch_sps_constraints(unit)) {
      unit = std::move(*patched);
    }
    auto sets = extract_parameter_sets(Codec::H264, unit);
    benchmark::DoNotOptimize(sets);
    benchmark::DoNotOptimize(unit.data());
  }
  state.counters["unit_bytes"] = static_cast<double>(raw.size());
}

void BM_TypicalKeyUnitCheckAndNormalise(benchmark::State& state) {
  const Bytes& raw = typical_key_unit();
  check_and_normalise(state, raw);
}
BENCHMARK(BM_TypicalKeyUnitCheckAndNormalise)->Unit(benchmark::kMicrosecond);

void BM_KeyUnitCheckAndNormalise(benchmark::State& state) {
  const Bytes& raw = key_unit();
  check_and_normalise(state, raw);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_KeyUnitCheckAndNormalise)->Unit(benchmark::kMicrosecond);

void BM_KeyUnitCheckOnly(benchmark::State& state) {
  const Bytes unit = normalize_annexb(Codec::H264, key_unit());
  for (auto _ : state) {
    auto sets = extract_parameter_sets(Codec::H264, unit);
    benchmark::DoNotOptimize(sets);
  }
}
BENCHMARK(BM_KeyUnitCheckOnly)->Unit(benchmark::kMicrosecond);

void BM_NormaliseOnly(benchmark::State& state) {
  const Bytes& raw = key_unit();
  for (auto _ : state) {
    Bytes unit = normalize_annexb(Codec::H264, raw);
    benchmark::DoNotOptimize(unit.data());
  }
}
BENCHMARK(BM_NormaliseOnly)->Unit(benchmark::kMicrosecond);

// The floor: copying the unit once into a new buffer.
void BM_CopyBaseline(benchmark::State& state) {
  const Bytes& raw = key_unit();
  for (auto _ : state) {
    Bytes unit(raw.begin(), raw.end());
    benchmark::DoNotOptimize(unit.data());
  }
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMicrosecond);

void BM_KeyFailureClassifier(benchmark::State& state) {
  const Bytes unit = normalize_annexb(Codec::H264, key_unit());
  for (auto _ : state) {
    benchmark::DoNotOptimize(classify_key_failure(Codec::H264, {}, unit));
  }
}
BENCHMARK(BM_KeyFailureClassifier)->Unit(benchmark::kMicrosecond);

}  // namespace
