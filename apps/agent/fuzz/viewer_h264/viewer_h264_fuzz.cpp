// The viewer's H.264 decoder on whatever a host sends as access units: the
// input is cut into up to three units at start codes' places chosen by
// its first bytes and decoded in turn by one decoder. Every picture has the
// size it claims and lies within the limits; a refused unit leaves the
// decoder usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "viewer/h264_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::agent;
  if (size < 2) {
    return 0;
  }
  const std::size_t cut = size > 2 ? 2 + (data[0] * (size - 2)) / 256 : 2;
  const bool hevc_second = (data[1] & 1) != 0;
  const std::span<const std::uint8_t> all(data + 2, size - 2);
  auto decoder = H264Decoder::create();
  if (!decoder) {
    std::abort();
  }
  const std::span<const std::uint8_t> units[] = {all.first(cut - 2), all.subspan(cut - 2), all};
  int index = 0;
  for (const auto unit : units) {
    auto picture = decoder->decode(index == 1 && hevc_second, unit);
    if (picture && *picture) {
      const DecodedPicture& p = **picture;
      if (p.width < 1 || p.height < 1 || p.width > kMaxPictureSide || p.height > kMaxPictureSide ||
          p.rgba.size() != static_cast<std::size_t>(p.width) * p.height * 4) {
        std::abort();
      }
    }
    ++index;
  }
  return 0;
}
