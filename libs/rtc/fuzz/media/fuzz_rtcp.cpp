#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/rtc/media/rtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::rtc::media;
  if (auto packets = read_rtcp(std::span<const std::uint8_t>(data, size))) {
    // What was read writes and reads back to the same number of packets.
    std::vector<std::uint8_t> out;
    for (const auto& p : *packets) {
      write_rtcp(p, out);
    }
    if (!packets->empty()) {
      auto back = read_rtcp(out);
      if (!back || back->size() != packets->size()) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
