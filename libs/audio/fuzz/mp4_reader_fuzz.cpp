// The tests' box reader of recording files on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "../tests/mp4_reader.hpp"

// Results are dropped, so an input fails only by crashing, hanging or tripping a sanitizer. The
// two paths part below stsd, to reach both the video and the audio entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::audio::test;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)read_boxes(bytes);
  (void)find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"});
  (void)find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "Opus", "dOps"});
  (void)read_fragments(bytes);
  return 0;
}
