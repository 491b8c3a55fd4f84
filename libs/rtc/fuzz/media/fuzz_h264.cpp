/*
 * Hands each fuzz input to the shared packetizer harness, set to H264.
 */
#include <cstddef>
#include <cstdint>

#include "packetizer_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::rtc::media;
  return fuzz::fuzz_packetizer(VideoCodecKind::H264, data, size);
}
