// Send side: packetize one access unit, write the RTP packets and protect
// them with SRTP. Receive side: unprotect, read and depacketize the same.
#include <benchmark/benchmark.h>

#include <numeric>

#include "ostrel/rtc/media/packetizer.hpp"
#include "ostrel/rtc/media/rtp.hpp"
#include "ostrel/rtc/media/srtp.hpp"

namespace {

using namespace ostrel::rtc::media;
using Bytes = std::vector<std::uint8_t>;

Bytes unit(std::size_t size, bool key) {
  Bytes b;
  if (key) {
    b = {0, 0, 0, 1, 0x67, 0x42, 0xe0, 0x28, 0x8d, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
  }
  b.insert(b.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)});
  std::uint32_t x = 1;
  while (b.size() < size) {
    x = x * 1664525u + 1013904223u;
    b.push_back(static_cast<std::uint8_t>(x >> 24) | 0x80);
  }
  return b;
}

Bytes key_material(std::uint16_t profile) {
  Bytes k(profile == kSrtpAeadAes128Gcm ? 28 : 30);
  std::iota(k.begin(), k.end(), std::uint8_t{1});
  return k;
}

std::vector<Bytes> send(const Bytes& au, SrtpSession& tx, std::uint16_t& seq) {
  std::vector<Bytes> out;
  auto payloads = packetize(VideoCodecKind::H264, au, 1100);
  out.reserve(payloads->size());
  for (std::size_t i = 0; i < payloads->size(); ++i) {
    RtpHeader h;
    h.marker = i + 1 == payloads->size();
    h.payload_type = 100;
    h.sequence = seq++;
    h.timestamp = 9000;
    h.ssrc = 1234;
    h.extensions = {{1, {'1'}},
                    {3, {static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)}}};
    Bytes p;
    p.reserve(1200);
    write_rtp(h, (*payloads)[i], p);
    (void)tx.protect_rtp(p);
    out.push_back(std::move(p));
  }
  return out;
}

void BM_Send(benchmark::State& state) {
  const Bytes au = unit(static_cast<std::size_t>(state.range(0)), state.range(0) > 100'000);
  auto tx = SrtpSession::create(static_cast<std::uint16_t>(state.range(1)),
                                key_material(static_cast<std::uint16_t>(state.range(1))),
                                SrtpSession::Direction::Outbound);
  std::uint16_t seq = 0;
  for (auto _ : state) {
    auto packets = send(au, **tx, seq);
    benchmark::DoNotOptimize(packets.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Receive(benchmark::State& state) {
  const Bytes au = unit(static_cast<std::size_t>(state.range(0)), state.range(0) > 100'000);
  auto tx = SrtpSession::create(static_cast<std::uint16_t>(state.range(1)),
                                key_material(static_cast<std::uint16_t>(state.range(1))),
                                SrtpSession::Direction::Outbound);
  auto rx = SrtpSession::create(static_cast<std::uint16_t>(state.range(1)),
                                key_material(static_cast<std::uint16_t>(state.range(1))),
                                SrtpSession::Direction::Inbound);
  std::uint16_t seq = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto packets = send(au, **tx, seq);  // fresh sequence numbers: no replay
    state.ResumeTiming();
    std::vector<Bytes> plain;
    plain.reserve(packets.size());
    for (auto& p : packets) {
      if ((*rx)->unprotect_rtp(p)) {
        plain.push_back(std::move(p));
      }
    }
    std::vector<std::span<const std::uint8_t>> payloads;
    payloads.reserve(plain.size());
    for (const auto& p : plain) {
      payloads.push_back(read_rtp(p)->payload);
    }
    Bytes out;
    out.reserve(au.size() + 64);
    (void)depacketize(VideoCodecKind::H264, payloads, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

void BM_PacketizeOnly(benchmark::State& state) {
  const Bytes au = unit(static_cast<std::size_t>(state.range(0)), state.range(0) > 100'000);
  for (auto _ : state) {
    auto payloads = packetize(VideoCodecKind::H264, au, 1100);
    benchmark::DoNotOptimize(payloads->data());
  }
}

// Sizes: the 200 KB key frame and the 20 KB delta frame; profiles:
// AEAD_AES_128_GCM (7, preferred by the stack) and AES_CM_128_HMAC_SHA1_80 (1).
BENCHMARK(BM_Send)
    ->Args({200'000, kSrtpAeadAes128Gcm})
    ->Args({20'000, kSrtpAeadAes128Gcm})
    ->Args({200'000, kSrtpAes128CmSha1_80})
    ->Args({20'000, kSrtpAes128CmSha1_80})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive)
    ->Args({200'000, kSrtpAeadAes128Gcm})
    ->Args({20'000, kSrtpAeadAes128Gcm})
    ->Args({200'000, kSrtpAes128CmSha1_80})
    ->Args({20'000, kSrtpAes128CmSha1_80})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PacketizeOnly)->Arg(200'000)->Arg(20'000)->Unit(benchmark::kMicrosecond);
