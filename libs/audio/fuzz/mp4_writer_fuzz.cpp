// The recording writer on access units from the peer: the first byte picks
// the codec, the rest is one key unit and then the same bytes as a delta
// unit; the parameter-set parsing and fragmenting must hold for any bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ostrel/audio/fragmented_mp4.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::audio;
  if (size < 1) {
    return 0;
  }
  const RecordingCodec codec = (data[0] & 1) != 0 ? RecordingCodec::Hevc : RecordingCodec::H264;
  const std::span<const std::uint8_t> unit(data + 1, size - 1);
  (void)parse_h264_sps(unit);
  (void)parse_hevc_sps(unit);
  FragmentedMp4Writer writer(std::make_unique<MemoryMp4Sink>(), codec,
                             RecordingAudioConfig{312, 2});
  if (writer.write_video(0, unit, true)) {
    (void)writer.push_audio_packet(0, unit, 960);
    (void)writer.write_video(3000, unit, false);
    (void)writer.write_video(400000, unit, true);
  }
  (void)std::move(writer).finish();
  return 0;
}
