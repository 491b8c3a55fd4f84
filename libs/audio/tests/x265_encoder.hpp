#pragma once

// libx265 for the recording tests (test-only, GPL): I420 pictures in,
// Annex B access units out, every unit with its parameter sets when it is
// a key unit.

#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::audio::test {

class X265Encoder {
 public:
  // Null when the encoder cannot be opened.
  static std::unique_ptr<X265Encoder> open(int width, int height);
  virtual ~X265Encoder() = default;
  virtual std::vector<std::uint8_t> encode(const std::uint8_t* y, const std::uint8_t* u,
                                           const std::uint8_t* v, bool key) = 0;
};

}  // namespace ostrel::audio::test
