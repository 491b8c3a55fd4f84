// The audio channel's decoder on arbitrary bytes: whatever decodes encodes
// back to the same bytes, and the rules answer for every message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/audio/audio_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::audio;
  const std::span<const std::uint8_t> bytes(data, size);
  auto message = decode_audio_message(bytes);
  if (!message) {
    return 0;
  }
  auto again = encode_audio_message(*message);
  if (!again || again->size() != size || !std::equal(again->begin(), again->end(), data)) {
    std::abort();
  }
  AudioEventQueue queue;
  for (std::uint32_t bits : {0u, 1u, 0x100u, 0x10000u, 0x10101u}) {
    const AudioFeatures f = AudioFeatures::from_bits(bits);
    if (audio_message_accepted(AudioRole::Host, f, *message) ||
        audio_message_accepted(AudioRole::Viewer, f, *message)) {
      queue.push(*message);
    }
  }
  return 0;
}
