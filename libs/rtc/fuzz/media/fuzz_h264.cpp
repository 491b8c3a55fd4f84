#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/rtc/media/packetizer.hpp"

// The input is a frame's payloads, each preceded by a one-byte length.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::rtc::media;
  std::vector<std::span<const std::uint8_t>> payloads;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t n = data[i++];
    const std::size_t take = n < size - i ? n : size - i;
    payloads.emplace_back(data + i, take);
    i += take;
  }
  for (const auto& p : payloads) {
    (void)begins_nal_unit(VideoCodecKind::H264, p);
    (void)is_key_payload(VideoCodecKind::H264, p);
  }
  std::vector<std::uint8_t> au;
  if (depacketize(VideoCodecKind::H264, payloads, au)) {
    // Packetize the unit again and read it back (the payload bytes may hold
    // start codes, so the NAL units need not be the same).
    auto again = packetize(VideoCodecKind::H264, au, 200);
    if (again) {
      std::vector<std::span<const std::uint8_t>> spans(again->begin(), again->end());
      std::vector<std::uint8_t> back;
      (void)depacketize(VideoCodecKind::H264, spans, back);
    }
  }
  return 0;
}
