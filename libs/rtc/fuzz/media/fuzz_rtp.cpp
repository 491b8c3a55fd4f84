/*
 * Reads each input as an RTP packet, writes the result out again and traps when the second read
 * fails or differs in sequence number or payload size.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/rtc/media/rtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::rtc::media;
  const std::span<const std::uint8_t> in(data, size);
  if (auto v = read_rtp(in)) {
    // Rewrite what was read and read it again: the same values come back.
    RtpHeader h;
    h.marker = v->marker;
    h.payload_type = v->payload_type;
    h.sequence = v->sequence;
    h.timestamp = v->timestamp;
    h.ssrc = v->ssrc;
    for (const auto& e : v->extensions) {
      // The one-byte extension form holds ids 1 to 14 with 1 to 16 bytes; others are left out of
      // the rewritten packet.
      if (e.id >= 1 && e.id <= 14 && !e.data.empty() && e.data.size() <= 16) {
        h.extensions.emplace_back(e.id, std::vector<std::uint8_t>(e.data.begin(), e.data.end()));
      }
    }
    std::vector<std::uint8_t> out;
    write_rtp(h, v->payload, out);
    auto back = read_rtp(out);
    if (!back || back->sequence != v->sequence || back->payload.size() != v->payload.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
