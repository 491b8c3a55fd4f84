// Arbitrary bytes as a stream of health messages to a monitor of either
// side, with and without video: each input byte pair chooses the length of
// the next message and how far the clock moves. A message that decodes
// encodes to the same bytes; the monitor never lets its counts or time run
// backwards and a refusal is final for the peer (the fuzzer stops there).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/webrtc-transport/health.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::webrtc_transport;
  const std::span<const std::uint8_t> all(data, size);
  if (auto m = decode_health_message(all)) {
    const auto again = encode_health_message(*m);
    if (!std::equal(again.begin(), again.end(), all.begin(), all.end())) {
      std::abort();
    }
  }
  if (size < 2) {
    return 0;
  }
  const bool host = data[0] & 1;
  const bool video = data[0] & 2;
  ostrel::base::MonoTime now{};
  HealthMonitor monitor(now, host, video);
  std::uint64_t own = 0;
  std::size_t at = 1;
  while (at + 1 < size) {
    const std::size_t length = data[at] % 20;
    now += std::chrono::milliseconds(data[at + 1] * 40);
    at += 2;
    if (video) {
      own += data[at - 1] & 3;
    }
    const auto take = std::min(length, size - at);
    const PeerCode c = monitor.on_message(now, all.subspan(at, take), own);
    at += take;
    if (c != PeerCode::Ok) {
      break;
    }
    if (auto due = monitor.due_message(now, own); due && *due) {
      monitor.record_send(now, **due);
    }
    (void)monitor.take_round_trip();
    if (monitor.check(now) != PeerCode::Ok && monitor.update(now, own) == PeerCode::Ok) {
      std::abort();  // the check and the update agree on silence and stalls
    }
  }
  return 0;
}
