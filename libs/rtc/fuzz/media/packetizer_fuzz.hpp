#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/rtc/media/packetizer.hpp"

namespace ostrel::rtc::media::fuzz {

// Feeds one fuzz input to the packetizer of `codec`. The input is a frame's
// payloads, each preceded by a one-byte length.
inline int fuzz_packetizer(VideoCodecKind codec, const std::uint8_t* data, std::size_t size) {
  std::vector<std::span<const std::uint8_t>> payloads;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t n = data[i++];
    const std::size_t take = n < size - i ? n : size - i;
    payloads.emplace_back(data + i, take);
    i += take;
  }
  for (const auto& p : payloads) {
    (void)begins_nal_unit(codec, p);
    (void)is_key_payload(codec, p);
  }
  std::vector<std::uint8_t> au;
  if (depacketize(codec, payloads, au)) {
    // Packetize the unit again and read it back (the payload bytes may hold
    // start codes, so the NAL units need not be the same).
    auto again = packetize(codec, au, 200);
    if (again) {
      std::vector<std::span<const std::uint8_t>> spans(again->begin(), again->end());
      std::vector<std::uint8_t> back;
      (void)depacketize(codec, spans, back);
    }
  }
  return 0;
}

}  // namespace ostrel::rtc::media::fuzz
